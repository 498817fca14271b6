/*
 * Measures and draws attributed text with two layouts: one answers size questions, the other
 * serves the font-scale search, the report and drawing. Measuring at some other width therefore
 * leaves the drawing layout alone. Each method updates its layout before reading it, so no result
 * is carried over from an earlier call.
 */
#include "UIKit/UILabel.hpp"

#include "TextLayout.hpp"

#include <algorithm>
#include <cmath>

using vistello::TextLayout;

UILabel::UILabel() : UILabel(CGRectZero) {}

UILabel::UILabel(CGRect frame)
    : UIView(frame), measuring_(std::make_unique<TextLayout>()), drawing_(std::make_unique<TextLayout>())
{
}

UILabel::~UILabel() = default;

void UILabel::setAttributedText(std::shared_ptr<const NSAttributedString> text)
{
    text_ = std::move(text);
    setNeedsDisplay();
}

void UILabel::setNumberOfLines(int lines)
{
    numberOfLines_ = std::max(0, lines);
    setNeedsDisplay();
}

void UILabel::setAdjustsFontSizeToFitWidth(bool adjusts)
{
    adjustsFontSize_ = adjusts;
    setNeedsDisplay();
}

void UILabel::setMinimumScaleFactor(double scale)
{
    // NaN is tested first because clamp would let it through.
    minimumScale_ = std::isnan(scale) ? 0 : std::clamp(scale, 0.0, 1.0);
    setNeedsDisplay();
}

CGSize UILabel::sizeThatFits(CGSize size) const
{
    if (!text_ || text_->string().empty()) {
        return {0, 0};
    }
    measuring_->update(text_, size.width, numberOfLines_, 1);
    const CGSize fitted = measuring_->size();
    // Rounded up so the label is not narrower than its text: 20.3 becomes 21.
    return {std::ceil(fitted.width), std::ceil(fitted.height)};
}

CGSize UILabel::intrinsicContentSize() const
{
    return sizeThatFits({0, 0});
}

double UILabel::currentFontScale() const
{
    const CGRect box = bounds();
    if (!adjustsFontSize_ || minimumScale_ >= 1 || !text_ || box.width() <= 0) {
        return 1;
    }
    // Largest scale, in steps of 5%, at which the text fits the width and line limit untruncated.
    for (double scale = 1; scale >= minimumScale_ - 1e-9; scale -= 0.05) {
        drawing_->update(text_, box.width(), numberOfLines_, scale);
        if (!drawing_->isTruncated() && drawing_->size().height <= box.height() + 0.5) {
            return scale;
        }
    }
    // Nothing fitted, so the text may still be truncated at this scale; the floor keeps it above
    // zero.
    return std::max(minimumScale_, 0.01);
}

UITextReport UILabel::textReport() const
{
    UITextReport report;
    if (!text_ || text_->string().empty()) {
        return report;
    }
    report.fontScale = currentFontScale();
    // The search may have left the layout at another scale, or returned without updating it.
    drawing_->update(text_, bounds().width(), numberOfLines_, report.fontScale);
    report.unknownGlyphs = drawing_->unknownGlyphs();
    report.truncated = drawing_->isTruncated();
    report.rightToLeft = drawing_->isRightToLeft();
    report.size = drawing_->size();
    report.lines = drawing_->lines();
    return report;
}

void UILabel::draw(CGContext& context, CGRect rect) const
{
    if (!text_ || text_->string().empty() || rect.width() <= 0) {
        return;
    }
    const double scale = currentFontScale();
    drawing_->update(text_, rect.width(), numberOfLines_, scale);
    const CGSize size = drawing_->size();
    // Centred vertically: text 20 high in a rect of 40 starts 10 down. Taller text starts at the
    // top.
    const double y = rect.minY() + std::max(0.0, (rect.height() - size.height) / 2);
    drawing_->draw(context.handle(), {rect.minX(), y});
}
