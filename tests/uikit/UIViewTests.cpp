/*
 * Exercises UIView from ownership and hit testing through layout and animation to drawn pixels,
 * then the offscreen renderer and the image context stack. Animation tests move a ManualClock by
 * hand, while completion handlers arrive through the main run loop. Drawing tests render a view
 * tree into a bitmap and read single pixels back.
 */
#include "ManualClock.hpp"

#include <gtest/gtest.h>

#include <Foundation/RunLoop.hpp>
#include <UIKit/UIGraphics.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>
#include <UIKit/UIView.hpp>
#include <chrono>

using vistello::RunLoop;

using namespace std::chrono_literals;

namespace {

// Two children that overlap between 30 and 60 on both axes. The one added last lies on top, so the
// order of the addSubview calls matters.
struct Tree {
    std::shared_ptr<UIView> root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    std::shared_ptr<UIView> back = std::make_shared<UIView>(CGRectMake(10, 10, 50, 50));
    std::shared_ptr<UIView> front = std::make_shared<UIView>(CGRectMake(30, 30, 50, 50));
    Tree()
    {
        root->addSubview(back);
        root->addSubview(front);
    }
};

} // namespace

TEST(UIView, OwnsSubviewsAndRefersToItsSuperviewWeakly)
{
    std::weak_ptr<UIView> child;
    {
        auto parent = std::make_shared<UIView>();
        auto view = std::make_shared<UIView>();
        parent->addSubview(view);
        child = view;
        // Drops the local reference, leaving the parent as the sole owner.
        view.reset();
        ASSERT_FALSE(child.expired());
        EXPECT_EQ(child.lock()->superview(), parent);
    }
    // The parent died with the scope and took the child with it, which a strong reference back to
    // the superview would have prevented.
    EXPECT_TRUE(child.expired());
}

TEST(UIView, HitTestingSkipsHiddenTransparentAndDisabledViews)
{
    struct Case {
        const char* name;
        std::function<void(UIView&)> change;
        bool frontHit;
    };
    // The alpha limit is inclusive: 0.01 still takes touches and 0.009 does not.
    const Case cases[] = {
        {"visible", [](UIView&) {}, true},
        {"hidden", [](UIView& v) { v.setHidden(true); }, false},
        {"alpha 0", [](UIView& v) { v.setAlpha(0); }, false},
        {"alpha just below 0.01", [](UIView& v) { v.setAlpha(0.009); }, false},
        {"alpha 0.01", [](UIView& v) { v.setAlpha(0.01); }, true},
        {"interaction disabled", [](UIView& v) { v.setUserInteractionEnabled(false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        c.change(*tree.front);
        // The overlap: the front view wins when it takes touches, else the one behind.
        auto hit = tree.root->hitTest({40, 40});
        EXPECT_EQ(hit, c.frontHit ? tree.front : tree.back);
    }
    Tree tree;
    // This point is in the root but in neither child, so the root itself is hit; the next lies
    // beyond the root's width of 100 and hits nothing.
    EXPECT_EQ(tree.root->hitTest({5, 5}), tree.root);
    EXPECT_EQ(tree.root->hitTest({150, 5}), nullptr);
}

TEST(UIView, LayoutRunsOnlyForMarkedViews)
{
    struct Counting : UIView {
        int layouts = 0;
        void layoutSubviews() override { ++layouts; }
    };
    auto view = std::make_shared<Counting>();
    // A new view starts out marked, so the first call lays it out and the second finds nothing to
    // do.
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 1);
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 1);
    view->setNeedsLayout();
    EXPECT_TRUE(view->needsLayout());
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 2);
    // A new size marks the view without a call to setNeedsLayout.
    view->setFrame(CGRectMake(0, 0, 10, 10));
    view->layoutIfNeeded();
    EXPECT_EQ(view->layouts, 3);
}

TEST(UIView, AnimationSetsTheModelAtOnceAndMovesThePresentedValueOverTheDuration)
{
    // Time stands still until the test moves it, so the presented value can be checked at chosen
    // moments.
    ManualClock clock;
    auto view = std::make_shared<UIView>();
    view->setAlpha(0);
    int completions = 0;
    UIView::animateWithDuration(
        0.3, [&] { view->setAlpha(1); },
        [&](bool finished) {
            EXPECT_TRUE(finished);
            ++completions;
        });
    // The model already holds the final value while the presented one is still at the start.
    EXPECT_EQ(view->alpha(), 1);
    EXPECT_EQ(view->presentationAlpha(), 0);
    EXPECT_TRUE(UIView::hasRunningAnimations());

    // Halfway through. The wide bounds accept different easing curves but not a jump to either
    // end.
    clock.now += 150ms;
    EXPECT_GT(view->presentationAlpha(), 0.1);
    EXPECT_LT(view->presentationAlpha(), 0.9);

    // 150 ms + 150 ms reaches the full 0.3 s, so the presented value is exactly the target.
    clock.now += 150ms;
    EXPECT_EQ(view->presentationAlpha(), 1);
    // The handler is delivered by the run loop, so advancing the clock isn't enough to see it
    // called.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completions == 1; }, 5s));
    EXPECT_FALSE(UIView::hasRunningAnimations());
}

TEST(UIView, ZeroDurationAppliesAtOnce)
{
    ManualClock clock;
    auto view = std::make_shared<UIView>();
    // No clock step and no run loop turn: the value is presented as soon as the call returns.
    UIView::animateWithDuration(0, [&] { view->setAlpha(0.25); });
    EXPECT_EQ(view->presentationAlpha(), 0.25);
    EXPECT_FALSE(UIView::hasRunningAnimations());
}

TEST(UIView, DrawsBackgroundsWithPresentedAlphaAndClipsRoundedCorners)
{
    // A tiny canvas, and one the size of the card whose pixels live in a mapping of their own.
    for (const CGSize size : {CGSize{20, 10}, CGSize{390, 844}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // The root gets no frame here, yet the last pixel of the canvas must be blue: rendering
        // has to stretch it over the whole size.
        auto root = std::make_shared<UIView>();
        root->setBackgroundColor(UIColor::colorWithRed(0, 0, 1, 1));
        auto half = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
        half->setBackgroundColor(UIColor::colorWithRed(1, 0, 0, 1));
        half->setAlpha(0.5);
        auto rounded = std::make_shared<UIView>(CGRectMake(10, 0, 10, 10));
        rounded->setBackgroundColor(UIColor::colorWithRed(0, 1, 0, 1));
        rounded->setClipsToBounds(true);
        rounded->layer().cornerRadius = 5;
        root->addSubview(half);
        root->addSubview(rounded);

        // Two pixels per point: pixel (10, 10) is point (5, 5) in the half-transparent view, (30,
        // 10) is the middle of the rounded one, and (20, 0) is that view's top left corner.
        UIOffscreenRenderer renderer(size, 2);
        renderer.render(*root);
        auto image = renderer.image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), std::size_t(size.width * 2));
        EXPECT_EQ(image->height(), std::size_t(size.height * 2));
        // Pixels read as alpha, red, green, blue from the top byte down. Half of 255 gives about
        // 128 red, and the blue behind keeps about 127.
        const std::uint32_t blended = image->pixelAt(10, 10);
        EXPECT_NEAR((blended >> 16) & 0xFF, 128, 2); // half red over blue
        EXPECT_NEAR(blended & 0xFF, 127, 2);
        EXPECT_EQ(image->pixelAt(30, 10), 0xFF00FF00u); // inside the rounded view
        EXPECT_EQ(image->pixelAt(20, 0), 0xFF0000FFu);  // its clipped corner shows the root
        EXPECT_EQ(image->pixelAt(image->width() - 1, image->height() - 1), 0xFF0000FFu);

        // Drawn again into the same bitmap, what is no longer painted is transparent, not the last frame.
        root->setBackgroundColor(nullptr);
        renderer.render(*root);
        image = renderer.image();
        ASSERT_TRUE(image);
        // Zero in all four bytes, so the alpha was cleared as well as the colour.
        EXPECT_EQ(image->pixelAt(20, 0), 0u);
        EXPECT_EQ(image->pixelAt(image->width() - 1, image->height() - 1), 0u);
        EXPECT_EQ(image->pixelAt(30, 10), 0xFF00FF00u);
    }
}

TEST(UIOffscreenRenderer, SizesNoBitmapCanHoldDrawNothingAndGiveNoImage)
{
    auto root = std::make_shared<UIView>();
    root->setBackgroundColor(UIColor::colorWithRed(0, 0, 1, 1));
    // One side past what an image can have: a window-sized bitmap, and one of gigabytes.
    for (const CGSize size : {CGSize{8192.25, 64}, CGSize{8192, 8192}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // At scale 4 the first size is 32769 x 256 pixels and the second 32768 x 32768, which at
        // four bytes a pixel is 4 GiB.
        UIOffscreenRenderer renderer(size, 4);
        renderer.render(*root);
        EXPECT_FALSE(renderer.image());
    }
}

TEST(UIGraphics, ImageContextsStackPerThreadAndGiveScaledImages)
{
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
    // Two points by one at scale 2, not opaque. This context must come back unchanged after the
    // nested one ends.
    UIGraphicsBeginImageContextWithOptions({2, 1}, false, 2);
    auto* outer = UIGraphicsGetCurrentContext();
    ASSERT_NE(outer, nullptr);
    UIGraphicsBeginImageContext({1, 1});
    CGContextSetFillColorWithColor(UIGraphicsGetCurrentContext(), {1, 0, 0, 0.5});
    CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 1, 1));
    // The image must be taken before the end call, which removes the context it is read from.
    auto inner = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
    auto big = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    UIGraphicsEndImageContext(); // one too many: nothing happens

    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->size(), (CGSize{1, 1}));
    // An alpha of 0.5 is stored as about 128 of 255.
    EXPECT_NEAR(double(inner->cgImage()->pixelAt(0, 0) >> 24), 128, 1);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->scale(), 2);
    EXPECT_EQ(big->size(), (CGSize{2, 1}));
    // The size stays in points while the bitmap counts pixels: 2 points at scale 2 are 4 pixels.
    EXPECT_EQ(big->cgImage()->width(), 4u);

    // An empty size gives neither a current context nor an image, and the end call that pairs with
    // it must still be harmless.
    UIGraphicsBeginImageContext({0, 0});
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
    UIGraphicsEndImageContext();
}
