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
    std::string error;
    auto window = UIWindow::open("test", {120, 80}, &error);
    if (!window) {
        GTEST_SKIP() << error;
    }
    window->setRootView(root);
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 120, 80));
    EXPECT_TRUE(window->redrawIfNeeded());
    EXPECT_EQ(window->framesDrawn(), 1u);
    const int layouts = root->layouts;
    EXPECT_FALSE(window->redrawIfNeeded()) << "nothing changed, so nothing is drawn";

    window->resize({200, 100});
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 200, 100));
    window->processEvents(10ms);
    EXPECT_TRUE(window->redrawIfNeeded());
    EXPECT_EQ(root->layouts, layouts + 1);
    EXPECT_GE(window->scale(), 1);
}
