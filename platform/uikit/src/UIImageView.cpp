/*
 * Shows an optional image inside the view's bounds, placed by the content mode. imageRect does the
 * geometry without touching the view, and draw turns its result into a clip, a translation and a
 * scale before painting the bitmap through cairo. Placement uses the size the image reports, while
 * the scale is taken from the bitmap's own pixel counts, so the two may differ.
 */
#include "UIKit/UIImageView.hpp"

#include "CairoImage.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

UIImageView::UIImageView() : UIImageView(nullptr) {}

UIImageView::UIImageView(std::shared_ptr<UIImage> image) : image_(std::move(image))
{
    // With interaction off, hitTest skips this view and a touch goes to whatever lies behind it.
    setUserInteractionEnabled(false);
    if (image_) {
        setFrame({{0, 0}, image_->size()});
    }
}

void UIImageView::setImage(std::shared_ptr<UIImage> image)
{
    // Compares pointers, not pixels: setting the same object again costs no redraw.
    if (image == image_) {
        return;
    }
    image_ = std::move(image);
    setNeedsDisplay();
}

CGSize UIImageView::intrinsicContentSize() const
{
    if (!image_ || !image_->cgImage()) {
        return {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric};
    }
    return image_->size();
}

CGRect UIImageView::imageRect(CGSize imageSize, CGRect bounds, UIViewContentMode mode)
{
    // Written as a negation so that NaN also lands here; the empty rect returned makes draw stop
    // early.
    if (!(imageSize.width > 0) || !(imageSize.height > 0)) {
        return {{bounds.midX(), bounds.midY()}, {0, 0}};
    }
    CGSize size = imageSize;
    switch (mode) {
    case UIViewContentMode::scaleToFill:
        return bounds;
    case UIViewContentMode::scaleAspectFit:
    case UIViewContentMode::scaleAspectFill: {
        const double sx = bounds.width() / imageSize.width;
        const double sy = bounds.height() / imageSize.height;
        // A 200x100 image in 100x100 bounds gives sx 0.5 and sy 1. Fit takes 0.5 for 100x50; fill
        // takes 1 for 200x100, centred from x = -50.
        const double s = mode == UIViewContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        size = {imageSize.width * s, imageSize.height * s};
        break;
    }
    case UIViewContentMode::center:
        break;
    }
    return {{bounds.midX() - size.width / 2, bounds.midY() - size.height / 2}, size};
}

void UIImageView::draw(CGContext& context, CGRect bounds) const
{
    if (!image_ || !image_->cgImage()) {
        return;
    }
    const CGImage& bitmap = *image_->cgImage();
    const CGRect target = imageRect(image_->size(), bounds, contentMode());
    if (!(target.width() > 0) || !(target.height() > 0) || !std::isfinite(target.width()) ||
        !std::isfinite(target.height())) {
        return;
    }
    // The bitmap is read in place, never copied: a grid draws dozens of these every frame.
    SurfaceHandle source(surfaceReading(bitmap));
    if (cairo_surface_status(source.surface) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    cairo_t* cr = context.handle();
    cairo_save(cr);
    cairo_rectangle(cr, target.minX(), target.minY(), target.width(), target.height());
    cairo_clip(cr);
    cairo_translate(cr, target.minX(), target.minY());
    const double sx = target.width() / static_cast<double>(bitmap.width());
    const double sy = target.height() / static_cast<double>(bitmap.height());
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, source.surface, 0, 0);
    // Shrinking by more than half needs a filter that averages every source pixel (a thumbnail drawn in
    // a small cell would shimmer otherwise); nearer its size, bilinear is as good and much cheaper.
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, std::min(sx, sy) < 0.5 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
    // Padding repeats the edge pixels, so filtering at the border does not blend in transparency;
    // the clip above stops the padding at the target.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}
