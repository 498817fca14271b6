#pragma once

#include "ShareExtensionViewModel.hpp"

#include <Foundation/Mutex.hpp>
#include <UIKit/ModelDrivenView.hpp>
#include <UIKit/NSCoder.hpp>
#include <UIKit/UIActivityIndicatorView.hpp>
#include <UIKit/UIButton.hpp>
#include <UIKit/UILabel.hpp>
#include <functional>
#include <memory>

namespace VistelloShare {

// The extension's whole interface: a "Dark" background with a vertically centred block holding a title,
// a description, a spinner and a close button, showing a ShareExtensionViewModel.
//
// Models may be assigned from any thread; an assignment that differs from the previous model is applied
// on the main thread while the assigning thread waits. Everything else is main thread only. Taps on the
// close button run `didTapConfirm`; the button's handler refers to the card weakly.
class ShareExtensionView : public vistello::ModelDrivenView<ShareExtensionViewModel> {
public:
    // initWithFrame:. A static factory because the close-button handler needs a weak reference to the
    // card, which exists only once the card is owned by a shared pointer.
    static std::shared_ptr<ShareExtensionView> make(CGRect frame = CGRectZero);
    // initWithCoder:: the card cannot be made from an archive.
    static std::shared_ptr<ShareExtensionView> initWithCoder(const NSCoder& coder);

    std::function<void()> didTapConfirm() const;
    void setDidTapConfirm(std::function<void()> action);

    const std::shared_ptr<UIView>& container() const { return container_; }
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UILabel>& descriptionLabel() const { return descriptionLabel_; }
    const std::shared_ptr<UIActivityIndicatorView>& spinner() const { return spinner_; }
    const std::shared_ptr<UIButton>& closeButton() const { return closeButton_; }
    // How many times render has run (for observing that an unchanged model redraws nothing).
    int renderCount() const { return renderCount_; }

    // The card as a desktop dialog: `size.width` wide (a dialog's width when zero) and as tall as its
    // centred block with room around it, its texts counted at their full line limits, so that every
    // state of the current language's texts fits without the window changing size.
    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    std::string className() const override { return "ShareExtensionView"; }

    // Use make(); public only for std::make_shared.
    struct Token {};
    ShareExtensionView(Token, CGRect frame);

protected:
    void modelDidChange(const std::optional<ShareExtensionViewModel>& previous) override;

private:
    void build();
    void styleCloseButton();
    void render(const ShareExtensionViewModel& model, const std::optional<ShareExtensionViewModel>& previous);

    std::shared_ptr<UIView> container_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UILabel> descriptionLabel_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    std::shared_ptr<UIButton> closeButton_;
    mutable vistello::Mutex confirmMutex_;
    std::function<void()> didTapConfirm_ VISTELLO_GUARDED_BY(confirmMutex_);
    int renderCount_ = 0;
};

} // namespace VistelloShare
