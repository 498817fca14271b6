/*
 * Builds, fills and lays out the share extension's card: a title and a description, and under them
 * a spinner while loading or a close button afterwards. make() constructs the card and then
 * assembles it. A model change that alters something is handed to the main thread, where render()
 * sets the texts and fades between spinner and button, then asks for a new layout.
 * layoutSubviews() stacks the views from the top down and centres the block, while sizeThatFits()
 * reserves room for full-length texts. The confirm action is the one member guarded by a mutex, so
 * it can be set and read from different threads.
 */
#include "ShareExtensionView.hpp"

#include "ButtonStyling.hpp"
#include "TextAppearance.hpp"
#include "VistelloShareResources.hpp"

#include <QuillonUtils/Localized.hpp>
#include <UIKit/FrameLayout.hpp>
#include <VelmoraCore/ControlActions.hpp>
#include <VelmoraCore/Thread.hpp>
#include <algorithm>
#include <cmath>

using vistello::FrameLayout;
using vistello::ModelDrivenView;
using vistello::MutexLock;
using vistello::weakFrom;

namespace VistelloShare {

namespace {

// The card's geometry, in points: the texts' side margins, the gaps in the centred block, the button's
// height, and, for the card's own size as a desktop dialog, its width and the room above and below.
constexpr double kSideMargin = 42;
constexpr double kTitleGap = 10;
constexpr double kSpinnerGap = 20;
constexpr double kButtonGap = 30;
constexpr double kButtonHeight = 48;
// Used only when sizeThatFits is asked without a positive width.
constexpr double kDialogWidth = 420;
constexpr double kDialogVerticalMargin = 32;
constexpr int kTitleLines = 2;
constexpr int kDescriptionLines = 3;

// The height `label` takes when its text fills all of its `lines` lines at `width`: the label's own text
// once per line, so that the faces of its script (and their line heights) are the ones measured.
double fullHeight(const UILabel& label, int lines, double width)
{
    // Without text there are no attributes to measure with, so the label counts as 0 high.
    const auto& text = label.attributedText();
    if (!text || text->string().empty()) {
        return 0;
    }
    std::string sample = text->string();
    // Starts at 1 because the sample already holds the text once: for 3 lines, "Done" becomes
    // "Done\nDone\nDone".
    for (int line = 1; line < lines; ++line) {
        sample += "\n" + text->string();
    }
    UILabel measuring;
    measuring.setNumberOfLines(lines);
    measuring.setAttributedText(std::make_shared<const NSAttributedString>(sample, text->attributes(), false));
    // The height of 1e9 is in effect no limit, leaving the width and the line count to decide.
    // Taking the larger value means the result is never less than the label needs for its real
    // text.
    return std::max(measuring.sizeThatFits({width, 1e9}).height, label.sizeThatFits({width, 1e9}).height);
}

struct LabelSettings {
    TextAppearance base;
    std::string colorName;
    int lines;
};

void setLabelText(UILabel& label, const std::string& text, const LabelSettings& settings)
{
    TextAppearance added;
    added.attributes.foregroundColor = VistelloShareResources::color(settings.colorName);
    added.attributes.alignment = NSTextAlignment::center;
    const TextAppearance combined = settings.base + added;

    label.setNumberOfLines(settings.lines);
    label.setAdjustsFontSizeToFitWidth(true);
    // A text that is too wide may shrink to 70% of its font size (20 points to 14) before it is
    // cut off.
    label.setMinimumScaleFactor(0.7);

    TextAppearance shown = combined;
    // Truncation at the end is only the default: a mode set by the appearance is kept.
    if (!shown.attributes.lineBreakMode) {
        shown.attributes.lineBreakMode = NSLineBreakMode::byTruncatingTail;
    }
    // Label text is never letter-spaced, whatever its base appearance says.
    shown.attributes.kern.reset();
    label.setAttributedText(shown.render(text));
}

} // namespace

ShareExtensionView::ShareExtensionView(Token, CGRect frame)
    : ModelDrivenView<ShareExtensionViewModel>(frame), container_(std::make_shared<UIView>()),
      titleLabel_(std::make_shared<UILabel>()), descriptionLabel_(std::make_shared<UILabel>()),
      spinner_(std::make_shared<UIActivityIndicatorView>()), closeButton_(std::make_shared<UIButton>())
{
}

// Assembly is a separate step after make_shared because build() takes a weak reference to the
// card, which needs a shared_ptr that already owns it.
std::shared_ptr<ShareExtensionView> ShareExtensionView::make(CGRect frame)
{
    auto card = std::make_shared<ShareExtensionView>(Token{}, frame);
    card->build();
    return card;
}

// The card cannot be restored from an archive: callers get null and have to use make().
std::shared_ptr<ShareExtensionView> ShareExtensionView::initWithCoder(const NSCoder&)
{
    return nullptr;
}

void ShareExtensionView::build()
{
    addSubview(container_);
    container_->addSubview(titleLabel_);
    container_->addSubview(descriptionLabel_);
    container_->addSubview(spinner_);
    container_->addSubview(closeButton_);

    // The card owns the button and the button owns this action, so a strong reference here would
    // form a cycle and the card would never be freed.
    std::weak_ptr<ShareExtensionView> weakSelf = weakFrom(this);
    VelmoraCore::on(*closeButton_, UIControlEvent::touchUpInside, [weakSelf](UIButton&) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // didTapConfirm() returns a copy and has released the mutex by now, so the action may
        // itself call setDidTapConfirm without a deadlock. With no action set, a tap does nothing.
        if (auto confirm = self->didTapConfirm()) {
            confirm();
        }
    });

    setBackgroundColor(VistelloShareResources::color("Dark"));
    styleCloseButton();
}

void ShareExtensionView::styleCloseButton()
{
    TextAppearance added;
    added.attributes.foregroundColor = VistelloShareResources::color("White");
    added.attributes.alignment = NSTextAlignment::center;
    const TextAppearance appearance = TextAppearance::buttonTextAppearance() + added;
    closeButton_->setAttributedTitle(
        appearance.render(QuillonUtils::Localized("share_extension_confirm_button", "Close")),
        UIControlStateValue::normal);
    closeButton_->setContentEdgeInsets({0, 22, 0, 22});
    // The namespace is spelled out because the view's own setBackgroundColor hides the free
    // function inside this class. Passing a state sets that state's image alone, so the two calls
    // do not overwrite each other.
    VistelloShare::setBackgroundColor(*closeButton_, VistelloShareResources::color("Disabled Gray"),
                                      UIControlStateValue::normal);
    VistelloShare::setBackgroundColor(*closeButton_, VistelloShareResources::color("Middle Gray"),
                                      UIControlStateValue::highlighted);
    // The background is an image, so without clipping its square corners would show past the
    // rounded ones.
    closeButton_->setClipsToBounds(true);
    closeButton_->layer().cornerRadius = 6;
}

std::function<void()> ShareExtensionView::didTapConfirm() const
{
    MutexLock lock(confirmMutex_);
    return didTapConfirm_;
}

void ShareExtensionView::setDidTapConfirm(std::function<void()> action)
{
    MutexLock lock(confirmMutex_);
    didTapConfirm_ = std::move(action);
}

void ShareExtensionView::modelDidChange(const std::optional<ShareExtensionViewModel>& previous)
{
    // Without a model the card keeps what it last showed. An equal model is dropped too, so it
    // causes neither a fade nor a layout.
    const auto current = model();
    if (!current) {
        return;
    }
    if (previous && *previous == *current) {
        return;
    }
    // The block borrows `current` and `previous` by reference, so it must have run before this
    // method returns.
    VelmoraCore::mainThread([&] { render(*current, previous); });
}

void ShareExtensionView::render(const ShareExtensionViewModel& model,
                                const std::optional<ShareExtensionViewModel>& previous)
{
    ++renderCount_;
    if (model.isLoading) {
        spinner_->startAnimating();
    } else {
        spinner_->stopAnimating();
    }
    // The first model appears at once; later ones fade over 0.3 seconds.
    const double duration = previous ? 0.3 : 0;
    UIView::animateWithDuration(duration, [&] {
        closeButton_->setAlpha(model.isLoading ? 0 : 1);
        spinner_->setAlpha(model.isLoading ? 1 : 0);
    });
    setLabelText(*titleLabel_, model.title, {TextAppearance::titleTextAppearance(), "White", kTitleLines});
    setLabelText(*descriptionLabel_, model.description,
                 {TextAppearance::bodyTextAppearance(), "Light Gray", kDescriptionLines});
    // New texts can change the labels' heights, and everything below them moves with those.
    setNeedsLayout();
}

void ShareExtensionView::layoutSubviews()
{
    ModelDrivenView<ShareExtensionViewModel>::layoutSubviews();
    // The container first fills the card so that the labels get their width from it: in a
    // 420-point card, 420 - 2 * 42 = 336. Each following line uses frames set by the ones before,
    // so the order matters.
    FrameLayout(*container_).all(0).apply();
    FrameLayout(*titleLabel_).left(kSideMargin).right(kSideMargin).top(0).fittedHeight().apply();
    FrameLayout(*descriptionLabel_)
        .left(kSideMargin)
        .right(kSideMargin)
        .below(*titleLabel_, kTitleGap)
        .fittedHeight()
        .apply();
    // Spinner and button both hang from the description and may overlap; render() gives one of
    // them alpha 0.
    FrameLayout(*spinner_).intrinsicSize().centerHorizontally().below(*descriptionLabel_, kSpinnerGap).apply();
    FrameLayout(*closeButton_)
        .height(kButtonHeight)
        .fittedWidth()
        .centerHorizontally()
        .below(*descriptionLabel_, kButtonGap)
        .apply();
    // Now that the button's place is known, the container shrinks to end at its lower edge and is
    // centred. The children's frames are relative to the container, so they move with it
    // unchanged.
    FrameLayout(*container_).height(closeButton_->frame().maxY()).centerHorizontally().centerVertically().apply();
}

// The proposed height is ignored. Counting full lines keeps the dialog from growing when a longer
// text arrives. With 50 points of title and 60 of description, the block is 50 + 10 + 60 + 30 + 48
// = 198, and the margins of 32 above and below make it 262.
CGSize ShareExtensionView::sizeThatFits(CGSize size) const
{
    const double width = size.width > 0 ? size.width : kDialogWidth;
    // At least 1, since a width of 84 or less would leave nothing between the side margins.
    const double textWidth = std::max(1.0, width - 2 * kSideMargin);
    const double block = fullHeight(*titleLabel_, kTitleLines, textWidth) + kTitleGap +
                         fullHeight(*descriptionLabel_, kDescriptionLines, textWidth) + kButtonGap + kButtonHeight;
    return {width, std::ceil(block + 2 * kDialogVerticalMargin)};
}

} // namespace VistelloShare
