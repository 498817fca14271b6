#include <gtest/gtest.h>

#include <Foundation/RunLoop.hpp>
#include <UIKit/UIWindow.hpp>
#include <chrono>

using namespace std::chrono_literals;

// Runs with the windowing library's display-less driver (set by the test registration), so it needs no
// screen; skipped where no driver at all is available.
TEST(UIWindow, ShowsTheRootViewAndFollowsResizes)
{
    struct Counting : UIView {
        int layouts = 0;
        void layoutSubviews() override { ++layouts; }
    };
    auto root = std::make_shared<Counting>();
    root->setBackgroundColor(UIColor::colorWithRed(0, 0, 1, 1));
    UIWindow window("test", {120, 80});
    window.setRootView(root);
    std::string error;
    if (!window.show(&error)) {
        GTEST_SKIP() << error;
    }
    ASSERT_TRUE(window.isOpen());
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 120, 80));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return window.framesDrawn() > 0; }, 5s));
    const int layouts = root->layouts;

    window.resize({200, 100});
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 200, 100));
    const int frames = window.framesDrawn();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return window.framesDrawn() > frames; }, 5s));
    EXPECT_EQ(root->layouts, layouts + 1);
    EXPECT_GE(window.scale(), 1);

    window.close();
    EXPECT_FALSE(window.isOpen());
}
