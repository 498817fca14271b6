#pragma once

#include "Foundation/Result.hpp"
#include "UIKit/UIView.hpp"

#include <ImageIO/CGImage.hpp>
#include <memory>
#include <string>

// Draws a view tree without a window: sizes the root to `size` points, lays it out, and draws it at
// `scale` pixels per point. Main thread only.
class UIOffscreenRenderer {
public:
    UIOffscreenRenderer(CGSize size, double scale);
    ~UIOffscreenRenderer();
    UIOffscreenRenderer(const UIOffscreenRenderer&) = delete;
    UIOffscreenRenderer& operator=(const UIOffscreenRenderer&) = delete;

    // Lays out and draws `root` into the renderer's bitmap (reused between calls).
    void render(UIView& root);
    // The last rendered bitmap (premultiplied ARGB).
    std::shared_ptr<CGImage> image() const;
    // Writes the last rendered bitmap as PNG; false (with `error` set) when it cannot.
    vistello::Result<void> writePNG(const std::string& path) const;

    CGSize size() const { return size_; }
    double scale() const { return scale_; }

private:
    CGSize size_;
    double scale_;
    struct Surface;
    std::unique_ptr<Surface> surface_;
};
