/*
 * Drives the share card through its loading, success and failure models and checks layout, fading,
 * taps, threading, label attributes, ownership and drawn pixels. The fixture gives each test a
 * fresh 390 by 844 card, and tests feed it models through setModel, then read its subviews. Frames
 * are meaningful after layoutIfNeeded, so tests call that before measuring or tapping. Animations
 * and work from other threads finish on the main run loop, which the tests therefore have to turn
 * themselves.
 */
#include "CardTestBundle.hpp"
#include "ManualClock.hpp"

#include <gtest/gtest.h>

#include <Foundation/RunLoop.hpp>
#include <ShareExtensionView.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>
#include <UIKit/UITouchRouter.hpp>
#include <VistelloShareResources.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using vistello::RunLoop;

using namespace std::chrono_literals;
using VistelloShare::ShareExtensionView;
using VistelloShare::ShareExtensionViewModel;

namespace {

// The last member is true while the import runs: the tests below expect a spinner for true and a
// visible close button for false.
const ShareExtensionViewModel loading{"Loading...", "Wait while importing this file", true};
const ShareExtensionViewModel success{"Import Successful!",
                                      "You can find this file in your Imported Music on Vistello.", false};
const ShareExtensionViewModel failure{"Ooops, something went wrong!",
                                      "There was a problem while importing this file. Please try again.", false};

class ShareExtensionViewTest : public ::testing::Test {
protected:
    // The bundle is selected before the card is built, so that resources the card looks up come
    // from the extension.
    void SetUp() override
    {
        useExtensionBundle();
        card = ShareExtensionView::make(CGRectMake(0, 0, 390, 844));
    }
    void TearDown() override
    {
        // Let pending animations and spinner ticks finish with the card gone.
        card.reset();
        // The wait's result is ignored, so running into the five seconds does not fail the test by
        // itself.
        RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s);
    }

    // Point in the card's coordinates at the centre of the close button.
    CGPoint closeButtonCentre() const
    {
        // The button's frame is in the container's coordinates, while the touch router is handed
        // points in the card's, hence the conversion.
        const CGRect f = card->closeButton()->frame();
        return card->container()->convertPointToView({f.midX(), f.midY()}, card.get());
    }

    std::shared_ptr<ShareExtensionView> card;
};

} // namespace

// One card takes all three models in turn, so each pass also shows that a new text length moves
// everything below it.
TEST_F(ShareExtensionViewTest, LaysOutTheBlockWithItsInsetsGapsAndCentring)
{
    for (const auto& model : {loading, success, failure}) {
        SCOPED_TRACE(model.title);
        card->setModel(model);
        card->layoutIfNeeded();
        const CGRect title = card->titleLabel()->frame();
        const CGRect description = card->descriptionLabel()->frame();
        const CGRect spinner = card->spinner()->frame();
        const CGRect button = card->closeButton()->frame();
        const CGRect container = card->container()->frame();

        // Insets of 42 on both sides leave 390 - 84 = 306 for the text. The huge height lets the
        // label report what it needs at that width.
        EXPECT_EQ(title, CGRectMake(42, 0, 390 - 84, card->titleLabel()->sizeThatFits({306, 1e9}).height));
        EXPECT_GT(title.height(), 0);
        EXPECT_EQ(description.minX(), 42);
        EXPECT_EQ(description.width(), 306);
        EXPECT_EQ(description.minY(), title.maxY() + 10);
        EXPECT_EQ(description.height(), card->descriptionLabel()->sizeThatFits({306, 1e9}).height);
        EXPECT_EQ(spinner.size, (CGSize{20, 20}));
        // Spinner and button both hang from the description, not from each other: the spinner
        // covers 20 to 40 below it and the button 30 to 78. They overlap on purpose of the layout,
        // in every state, and just their alphas differ.
        EXPECT_EQ(spinner.minY(), description.maxY() + 20);
        EXPECT_EQ(spinner.midX(), 195);
        EXPECT_EQ(button.height(), 48);
        EXPECT_EQ(button.width(), card->closeButton()->sizeThatFits({1e9, 48}).width);
        EXPECT_GT(button.width(), 44);
        EXPECT_EQ(button.midX(), 195);
        EXPECT_EQ(button.minY(), description.maxY() + 30);
        EXPECT_EQ(container.width(), 390);
        EXPECT_EQ(container.height(), button.maxY());
        // The container ends at the button's bottom edge and is centred in the card: 844 / 2 =
        // 422.
        EXPECT_DOUBLE_EQ(container.midY(), 422);
    }
}

TEST_F(ShareExtensionViewTest, FirstModelAppliesWithoutAnimationAndAnEqualOneChangesNothing)
{
    ManualClock clock;
    card->setModel(loading);
    EXPECT_EQ(card->renderCount(), 1);
    EXPECT_FALSE(UIView::hasRunningAnimations());
    EXPECT_TRUE(card->spinner()->isAnimating());
    EXPECT_EQ(card->spinner()->presentationAlpha(), 1);
    EXPECT_EQ(card->closeButton()->presentationAlpha(), 0);
    EXPECT_EQ(card->titleLabel()->attributedText()->string(), loading.title);

    card->layoutIfNeeded();
    // A separate but equal object, so the comparison has to be by value. The layout pass just
    // before makes needsLayout false, which lets the check below catch a needless request.
    card->setModel(ShareExtensionViewModel{loading});
    EXPECT_EQ(card->renderCount(), 1);
    EXPECT_FALSE(card->needsLayout());
    EXPECT_FALSE(UIView::hasRunningAnimations());
    EXPECT_EQ(card->model(), loading);
}

TEST_F(ShareExtensionViewTest, LoadingToSuccessCrossFadesOverThreeTenthsOfASecond)
{
    ManualClock clock;
    // The first model applies without animation, so this one has to come first for the next to
    // fade.
    card->setModel(loading);
    card->setModel(success);
    // Spinner and texts change at once; the alphas move.
    EXPECT_FALSE(card->spinner()->isAnimating());
    EXPECT_EQ(card->descriptionLabel()->attributedText()->string(), success.description);
    // alpha is the value being animated to and jumps at once; presentationAlpha is what shows at
    // the clock's current time.
    EXPECT_EQ(card->closeButton()->alpha(), 1);
    EXPECT_EQ(card->spinner()->alpha(), 0);
    EXPECT_TRUE(card->needsLayout());

    clock.now += 150ms;
    // Halfway through the 300 ms fade. The wide range accepts different easing curves but rejects
    // a jump to either end.
    const double button = card->closeButton()->presentationAlpha();
    EXPECT_GT(button, 0.1);
    EXPECT_LT(button, 0.9);
    clock.now += 150ms;
    EXPECT_EQ(card->closeButton()->presentationAlpha(), 1);
    // Reaching the end time is not enough: the run loop has to turn before the animation counts as
    // finished.
    EXPECT_TRUE(RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s));
}

TEST_F(ShareExtensionViewTest, CloseButtonTakesTapsOnlyOnceTheImportHasFinished)
{
    int confirms = 0;
    card->setDidTapConfirm([&] { ++confirms; });
    UITouchRouter touches(card);

    card->setModel(loading);
    card->layoutIfNeeded();
    touches.tap(closeButtonCentre());
    EXPECT_EQ(confirms, 0);

    card->setModel(success);
    card->layoutIfNeeded();
    // The tap follows the model change without waiting for the fade, so the button must respond
    // while it is still appearing.
    touches.tap(closeButtonCentre());
    EXPECT_EQ(confirms, 1);

    card->setDidTapConfirm(nullptr);
    touches.tap(closeButtonCentre());
    EXPECT_EQ(confirms, 1);
}

TEST_F(ShareExtensionViewTest, ModelsFromAnotherThreadAreRenderedOnTheMainThread)
{
    std::atomic<bool> assigned = false;
    std::thread worker([&] {
        card->setModel(failure);
        assigned = true;
    });
    // The main loop runs before the join, since joining first would block the thread that has to
    // do the rendering. A timeout here is not fatal to the test, so the join is still reached.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return assigned.load(); }, 10s));
    worker.join();
    EXPECT_EQ(card->renderCount(), 1);
    EXPECT_EQ(card->titleLabel()->attributedText()->string(), failure.title);
}

TEST_F(ShareExtensionViewTest, LabelTextIsNeverLetterSpaced)
{
    card->setModel(success);
    for (const auto& label : {card->titleLabel(), card->descriptionLabel()}) {
        const auto& attributes = label->attributedText()->attributes();
        // The body text appearance carries a kern of -0.4, so this shows that the labels do not
        // end up with it.
        EXPECT_FALSE(attributes.kern);
        EXPECT_EQ(attributes.alignment, NSTextAlignment::center);
        EXPECT_EQ(attributes.lineBreakMode, NSLineBreakMode::byTruncatingTail);
        EXPECT_TRUE(label->adjustsFontSizeToFitWidth());
        EXPECT_EQ(label->minimumScaleFactor(), 0.7);
    }
    EXPECT_EQ(card->titleLabel()->numberOfLines(), 2);
    EXPECT_EQ(card->descriptionLabel()->numberOfLines(), 3);
}

TEST_F(ShareExtensionViewTest, TheCloseHandlerDoesNotKeepTheCardAlive)
{
    std::weak_ptr<ShareExtensionView> weak = card;
    // Holding the button keeps it usable after the card is gone, while the weak pointer shows
    // whether its handler held the card.
    auto button = card->closeButton();
    card.reset();
    EXPECT_TRUE(weak.expired());
    button->sendActionsForControlEvents(UIControlEvent::touchUpInside); // nothing to call: no crash
    EXPECT_EQ(ShareExtensionView::initWithCoder(NSCoder(true)), nullptr);
}

TEST_F(ShareExtensionViewTest, RendersEachStateOffscreenOverTheDarkBackground)
{
    const CGColor dark = VistelloShare::VistelloShareResources::color("Dark")->cgColor();
    const auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    // Packed as alpha, red, green, blue from the top byte down, with alpha full. A channel of 0.5
    // gives 127.5, rounded to 128.
    const std::uint32_t expected =
        0xFF000000u | channel(dark.red) << 16 | channel(dark.green) << 8 | channel(dark.blue);
    const std::pair<const char*, ShareExtensionViewModel> states[] = {
        {"loading", loading}, {"success", success}, {"error", failure}};
    for (const auto& [name, model] : states) {
        SCOPED_TRACE(name);
        auto view = ShareExtensionView::make();
        view->setModel(model);
        // Scale 2 turns 390 points into the 780 pixels checked below.
        UIOffscreenRenderer renderer({390, 844}, 2);
        renderer.render(*view);
        const std::string path = std::string(TEST_ARTIFACTS) + "/card-" + name + ".png";
        const auto written = renderer.writePNG(path);
        EXPECT_TRUE(written) << written.error().describe();
        auto image = renderer.image();
        EXPECT_EQ(image->width(), 780u);
        EXPECT_EQ(image->pixelAt(5, 5), expected);
        // Something other than the background is drawn in the middle band (the texts).
        bool drawn = false;
        // Rows 700 to 999 are points 350 to 499, around the card's centre at 422. Every third row
        // is sampled, and the scan stops at the first differing pixel.
        for (std::size_t x = 0; x < 780 && !drawn; ++x) {
            for (std::size_t y = 700; y < 1000 && !drawn; y += 3) {
                drawn = image->pixelAt(x, y) != expected;
            }
        }
        EXPECT_TRUE(drawn);
    }
}
