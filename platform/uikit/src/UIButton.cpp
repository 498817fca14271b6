#include "UIKit/UIButton.hpp"

#include "CairoImage.hpp"
#include "TextLayout.hpp"

#include <cairo.h>

#include <cmath>

using vistello::TextLayout;

UIButton::UIButton() : UIButton(CGRectZero) {}

UIButton::UIButton(CGRect frame) : UIControl(frame), layout_(std::make_unique<TextLayout>()) {}

UIButton::~UIButton() = default;

void UIButton::setAttributedTitle(std::shared_ptr<const NSAttributedString> title, UIControlState state)
{
    if (title) {
        titles_[state] = std::move(title);
    } else {
        // Null removes the entry instead of storing it, so that the state falls back to the normal
        // title again.
        titles_.erase(state);
    }
    setNeedsDisplay();
}

std::shared_ptr<const NSAttributedString> UIButton::attributedTitleForState(UIControlState state) const
{
    auto it = titles_.find(state);
    return it == titles_.end() ? nullptr : it->second;
}

void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state)
{
    if (image) {
        backgrounds_[state] = std::move(image);
    } else {
        backgrounds_.erase(state);
    }
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(UIControlState state) const
{
    auto it = backgrounds_.find(state);
    return it == backgrounds_.end() ? nullptr : it->second;
}

std::shared_ptr<const NSAttributedString> UIButton::currentAttributedTitle() const
{
    // The whole state value is the key: a combination of states without an entry of its own goes
    // straight to normal, not to one of its parts.
    if (auto title = attributedTitleForState(state())) {
        return title;
    }
    return attributedTitleForState(UIControlStateValue::normal);
}

std::shared_ptr<UIImage> UIButton::currentBackgroundImage() const
{
    if (auto image = backgroundImageForState(state())) {
        return image;
    }
    return backgroundImageForState(UIControlStateValue::normal);
}

void UIButton::setContentEdgeInsets(UIEdgeInsets insets)
{
    insets_ = insets;
    setNeedsLayout();
}

CGSize UIButton::sizeThatFits(CGSize) const
{
    CGSize title{0, 0};
    if (auto text = currentAttributedTitle()) {
        layout_->update(text, 0, 1, 1);
        title = layout_->size();
    }
    // Rounded up before the insets are added, so the content width left in a button of this size
    // holds the title: 40.3 with insets of 10 gives 61, which leaves 41.
    return {std::ceil(title.width) + insets_.left + insets_.right,
            std::ceil(title.height) + insets_.top + insets_.bottom};
}

UITextReport UIButton::titleReport() const
{
    UITextReport report;
    auto text = currentAttributedTitle();
    if (!text || text->string().empty()) {
        return report;
    }
    const CGRect box = bounds();
    const double width = box.width() - insets_.left - insets_.right;
    // The same two steps as in draw(), so the report describes the title as drawn when the
    // rectangle drawn into has the size of the bounds.
    layout_->update(text, 0, 1, 1);
    if (layout_->size().width > width) {
        layout_->update(text, width, 1, 1);
    }
    report.unknownGlyphs = layout_->unknownGlyphs();
    report.truncated = layout_->isTruncated();
    report.rightToLeft = layout_->isRightToLeft();
    report.size = layout_->size();
    report.lines = layout_->lines();
    return report;
}

void UIButton::draw(CGContext& context, CGRect rect) const
{
    cairo_t* cr = context.handle();
    // The image fills the whole rectangle; the content insets apply to the title alone.
    if (auto image = currentBackgroundImage(); image && image->cgImage() && rect.width() > 0 && rect.height() > 0) {
        const auto& bitmap = *image->cgImage();
        SurfaceHandle surface(surfaceReading(bitmap));
        cairo_save(cr);
        cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
        // cairo_paint covers everything inside the clip, and the padded pattern below has no edge
        // of its own, so without this the image would spill over its surroundings.
        cairo_clip(cr);
        cairo_translate(cr, rect.minX(), rect.minY());
        // Each axis has its own factor, so the image is stretched, not kept in proportion: 20 x 10
        // pixels in a 100 x 30 rectangle scale by 5 and 3.
        cairo_scale(cr, rect.width() / double(bitmap.width()), rect.height() / double(bitmap.height()));
        cairo_set_source_surface(cr, surface.surface, 0, 0);
        // Samples beyond the bitmap repeat its edge pixels, which keeps a scaled image from fading
        // to transparent at its borders.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (auto text = currentAttributedTitle()) {
        const CGRect content{
            {rect.minX() + insets_.left, rect.minY() + insets_.top},
            {rect.width() - insets_.left - insets_.right, rect.height() - insets_.top - insets_.bottom}};
        layout_->update(text, 0, 1, 1);
        CGSize size = layout_->size();
        // Centred whatever the title's alignment: a title 40 wide in a content width of 100 starts
        // 30 in.
        double x = content.minX() + (content.width() - size.width) / 2;
        if (size.width > content.width()) {
            // Too wide: lay out within the content width, where the title's own alignment and
            // truncation apply.
            layout_->update(text, content.width(), 1, 1);
            size = layout_->size();
            // The layout now places the line within the content width itself, so its origin is the
            // left edge; centring it again would shift it twice.
            x = content.minX();
        }
        // A title taller than the content sticks out equally above and below.
        const double y = content.minY() + (content.height() - size.height) / 2;
        layout_->draw(cr, {x, y});
    }
}
