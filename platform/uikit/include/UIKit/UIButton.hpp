#pragma once

#include "UIKit/NSAttributedString.hpp"
#include "UIKit/UIControl.hpp"
#include "UIKit/UIEdgeInsets.hpp"
#include "UIKit/UIImage.hpp"
#include "UIKit/UITextReport.hpp"

#include <map>
#include <memory>

namespace vistello {
class TextLayout;
} // namespace vistello

// A control showing an attributed title over a background image, each chosen by state: the value set for
// the current state, else the one for normal. The background image is stretched over the bounds; the
// title is centred in the bounds less the content insets. Main thread only.
class UIButton : public UIControl {
public:
    UIButton();
    explicit UIButton(CGRect frame);
    ~UIButton() override;

    void setAttributedTitle(std::shared_ptr<const NSAttributedString> title, UIControlState state);
    // The title set for exactly `state` (no fallback); null when none.
    std::shared_ptr<const NSAttributedString> attributedTitleForState(UIControlState state) const;
    void setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state);
    std::shared_ptr<UIImage> backgroundImageForState(UIControlState state) const;
    // What the current state shows, after falling back to normal.
    std::shared_ptr<const NSAttributedString> currentAttributedTitle() const;
    std::shared_ptr<UIImage> currentBackgroundImage() const;

    UIEdgeInsets contentEdgeInsets() const { return insets_; }
    void setContentEdgeInsets(UIEdgeInsets insets);

    // Title size plus the content insets (a single line).
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override { return sizeThatFits({0, 0}); }
    // The current title as it is drawn in the current bounds, less the insets.
    UITextReport titleReport() const;

    std::string className() const override { return "UIButton"; }

protected:
    void draw(CGContext& context, CGRect rect) const override;

private:
    std::map<UIControlState, std::shared_ptr<const NSAttributedString>> titles_;
    std::map<UIControlState, std::shared_ptr<UIImage>> backgrounds_;
    UIEdgeInsets insets_;
    std::unique_ptr<vistello::TextLayout> layout_;
};
