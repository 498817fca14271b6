/*
 * Keeps a stack of offscreen drawing contexts for each thread. Beginning pushes an entry, the
 * current context and image come from the top one, and ending pops it, so the calls must pair up
 * on one thread. Reading the image leaves the entry in place.
 */
#include "UIKit/UIGraphics.hpp"

#include "CairoImage.hpp"

#include <cairo.h>

#include <cmath>
#include <vector>

namespace {

struct ImageContext {
    // Declared before context so that it is destroyed after it: members go in reverse order, and
    // the context draws on this surface.
    std::unique_ptr<SurfaceHandle> surface;
    std::unique_ptr<CGContext> context; // null for an empty size
    double scale = 1;
};

thread_local std::vector<ImageContext> contextStack;

} // namespace

void UIGraphicsBeginImageContext(CGSize size)
{
    UIGraphicsBeginImageContextWithOptions(size, false, 1);
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale)
{
    if (!(scale > 0) || !std::isfinite(scale)) {
        scale = 1;
    }
    ImageContext entry;
    entry.scale = scale;
    // Pixel sizes round up, so 10.2 points at scale 2 become 21 pixels, not 20. A NaN size stays
    // NaN and fails the checks below.
    const double w = std::ceil(size.width * scale);
    const double h = std::ceil(size.height * scale);
    // Empty or absurd sizes give no context, as the caller is told by a null current context.
    if (w >= 1 && h >= 1 && w <= 32768 && h <= 32768) {
        auto surface = std::make_unique<SurfaceHandle>(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)));
        if (cairo_surface_status(surface->surface) == CAIRO_STATUS_SUCCESS) {
            cairo_t* cr = cairo_create(surface->surface);
            cairo_scale(cr, scale, scale);
            if (opaque) {
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_paint(cr);
            }
            entry.context = std::make_unique<CGContext>(cr);
            entry.surface = std::move(surface);
        }
    }
    // Pushed even when no surface could be made, so the matching end call pops this entry and not
    // an outer one.
    contextStack.push_back(std::move(entry));
}

CGContextRef UIGraphicsGetCurrentContext()
{
    if (contextStack.empty()) {
        return nullptr;
    }
    return contextStack.back().context.get();
}

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext()
{
    if (contextStack.empty() || !contextStack.back().surface) {
        return nullptr;
    }
    auto& top = contextStack.back();
    auto image = imageFromSurface(top.surface->surface);
    if (!image) {
        return nullptr;
    }
    return std::make_shared<UIImage>(std::move(image), top.scale);
}

void UIGraphicsEndImageContext()
{
    if (!contextStack.empty()) {
        contextStack.pop_back();
    }
}
