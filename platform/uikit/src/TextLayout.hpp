#pragma once

#include "PangoHandles.hpp"
#include "UIKit/NSAttributedString.hpp"

#include <Foundation/CGGeometry.hpp>
#include <memory>

struct _cairo;

// One laid-out paragraph of attributed text: the text engine's layout for a text, a width, a line limit
// and a font scale. `update` rebuilds only when one of those changed, so views can call it every frame.
// Main thread only.
class TextLayout {
public:
    TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;
    ~TextLayout();

    // `width` <= 0 or infinite: unconstrained. `maxLines` 0: no limit.
    void update(const std::shared_ptr<const NSAttributedString>& text, double width, int maxLines, double fontScale);

    // Size of the laid-out text in points (not rounded).
    CGSize size() const;
    // Whether text was cut off by the line limit or the width.
    bool isTruncated() const;
    // Characters no available font has a glyph for.
    int unknownGlyphs() const;
    // Whether the first paragraph resolved to right-to-left.
    bool isRightToLeft() const;
    void draw(_cairo* cr, CGPoint origin) const;

private:
    GObjectRef<PangoLayout> layout_;
    std::shared_ptr<const NSAttributedString> text_;
    double width_ = -1;
    int maxLines_ = -1;
    double scale_ = 0;
    double trailingKern_ = 0;
};
