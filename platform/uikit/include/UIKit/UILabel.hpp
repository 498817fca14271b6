#pragma once

#include "UIKit/NSAttributedString.hpp"
#include "UIKit/UITextReport.hpp"
#include "UIKit/UIView.hpp"

#include <memory>

namespace vistello {
class TextLayout;
} // namespace vistello

// Shows attributed text within its bounds, centred vertically, in at most `numberOfLines` lines (0: any
// number), truncating as its text's line-break mode says. With `adjustsFontSizeToFitWidth`, text that
// does not fit is drawn smaller, down to `minimumScaleFactor` of its size. Main thread only.
class UILabel : public UIView {
public:
    UILabel();
    explicit UILabel(CGRect frame);
    ~UILabel() override;

    const std::shared_ptr<const NSAttributedString>& attributedText() const { return text_; }
    void setAttributedText(std::shared_ptr<const NSAttributedString> text);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumScaleFactor() const { return minimumScale_; }
    void setMinimumScaleFactor(double scale);

    // The size the text needs at full size when its width is limited to `size.width`, within the line
    // limit; rounded up to whole points.
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;
    // The font scale used for drawing in the current bounds (1 unless shrinking was needed).
    double currentFontScale() const;
    // The text as it is drawn in the current bounds.
    UITextReport textReport() const;

    std::string className() const override { return "UILabel"; }

protected:
    void draw(CGContext& context, CGRect rect) const override;

private:
    std::shared_ptr<const NSAttributedString> text_;
    int numberOfLines_ = 1;
    bool adjustsFontSize_ = false;
    double minimumScale_ = 0;
    std::unique_ptr<vistello::TextLayout> measuring_;
    std::unique_ptr<vistello::TextLayout> drawing_;
};
