/*
 * Renders a view tree into a pixel surface that is reused from one frame to the next. render sizes
 * the root, lays it out, clears the surface and draws; image and writePNG read that same surface,
 * so they show the latest render.
 */
#include "UIKit/UIOffscreenRenderer.hpp"

#include "CairoImage.hpp"
#include "FrameReport.hpp"
#include "ImageSurface.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

using vistello::Error;
using vistello::Result;

struct UIOffscreenRenderer::Surface {
    SurfaceHandle handle;
    explicit Surface(cairo_surface_t* s) : handle(s) {}
};

UIOffscreenRenderer::UIOffscreenRenderer(CGSize size, double scale)
    : size_{std::isfinite(size.width) ? std::clamp(size.width, 0.0, 16384.0) : 0,
            std::isfinite(size.height) ? std::clamp(size.height, 0.0, 16384.0) : 0},
      scale_(std::isfinite(scale) && scale > 0 ? std::min(scale, 4.0) : 1)
{
    // 100.5 points at scale 2 give 201 pixels. At least one pixel is kept each way, even for a
    // zero size.
    const int w = std::max(1, static_cast<int>(std::ceil(size_.width * scale_)));
    const int h = std::max(1, static_cast<int>(std::ceil(size_.height * scale_)));
    surface_ = std::make_unique<Surface>(createImageSurface(w, h));
}

UIOffscreenRenderer::~UIOffscreenRenderer() = default;

void UIOffscreenRenderer::render(UIView& root)
{
    // setFrame raises the display generation even for an equal frame, so a root that already fits
    // is left alone.
    if (root.frame() != CGRect{{0, 0}, size_}) {
        root.setFrame({{0, 0}, size_});
    }
    root.layoutIfNeeded();
    cairo_surface_t* surface = surface_->handle.surface;
    CGContext context(cairo_create(surface));
    cairo_t* cr = context.handle();
    // CLEAR erases the last frame, alpha included, where painting a transparent colour with OVER
    // would leave it; OVER is then put back for the views.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale_, scale_);
    root.drawHierarchy(context);
    cairo_surface_flush(surface);
    reportFrameDrawn();
}

std::shared_ptr<CGImage> UIOffscreenRenderer::image() const
{
    return imageFromSurface(surface_->handle.surface);
}

Result<void> UIOffscreenRenderer::writePNG(const std::string& path) const
{
    cairo_surface_flush(surface_->handle.surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface_->handle.surface, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return Error::fromMessage("cairo_surface_write_to_png", cairo_status_to_string(status), path)
            .within("writing the PNG " + path);
    }
    return Result<void>::success();
}
