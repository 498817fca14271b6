#pragma once

#include "UIKit/CGColor.hpp"

#include <Foundation/CGGeometry.hpp>

struct _cairo;

// A drawing context over a bitmap. Coordinates are points; the context's scale maps them to pixels.
// Owns one reference to its drawing state; copying is not allowed.
class CGContext {
public:
    explicit CGContext(_cairo* adopted);
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;
    ~CGContext();

    void saveGState();
    void restoreGState();
    void translate(double dx, double dy);
    void setFillColor(const CGColor& color);
    void fillRect(const CGRect& rect);

    // The underlying handle, for the toolkit's own drawing code.
    _cairo* handle() const { return cr_; }

private:
    _cairo* cr_;
    CGColor fill_{0, 0, 0, 1};
};

using CGContextRef = CGContext*;

void CGContextSetFillColorWithColor(CGContextRef context, const CGColor& color);
void CGContextFillRect(CGContextRef context, const CGRect& rect);
