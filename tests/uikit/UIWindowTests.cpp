/*
 * Takes one window through opening, attaching a root view, drawing and resizing, in that order,
 * and then checks the sizing arithmetic of UIWindow::fittedSize() from a table of cases. The first
 * test is skipped when no window can be opened; the second opens none.
 */
#include <gtest/gtest.h>

#include <Foundation/RunLoop.hpp>
#include <UIKit/UIWindow.hpp>
#include <chrono>
#include <cmath>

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
    auto opened = UIWindow::open("test", {120, 80});
    if (!opened) {
        GTEST_SKIP() << opened.error().describe();
    }
    auto window = std::move(opened).value();
    window->setRootView(root);
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 120, 80));
    EXPECT_TRUE(window->redrawIfNeeded());
    EXPECT_EQ(window->framesDrawn(), 1u);
    // The count is compared as a difference, so it does not matter how many layout passes the
    // first frame took; the resize must add exactly one.
    const int layouts = root->layouts;
    EXPECT_FALSE(window->redrawIfNeeded()) << "nothing changed, so nothing is drawn";

    window->resize({200, 100});
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 200, 100));
    window->processEvents(10ms);
    EXPECT_TRUE(window->redrawIfNeeded());
    EXPECT_EQ(root->layouts, layouts + 1);
    EXPECT_GE(window->scale(), 1);
}

TEST(UIWindow, DefaultSizeFitsNinetyPercentOfTheScreenKeepingTheShapeWhileItCan)
{
    struct Row {
        const char* name;
        CGSize preferred, usable, expected;
    };
    // At 900 usable, 90% is 810 high and 390 * 810 / 844 gives 374 wide. At 768 the height is 691,
    // whose width would be 319, so 320 is kept and the shape gives way.
    const Row rows[] = {
        {"room enough", {390, 844}, {1920, 1080}, {390, 844}},
        {"short screen: shape kept", {390, 844}, {1920, 900}, {374, 810}},
        {"shorter still: width held at the minimum", {390, 844}, {1366, 768}, {320, 691}},
        {"narrow screen: shape kept", {390, 844}, {300, 2000}, {270, 584}},
        {"no preferred size: 90% of the screen", {0, std::nan("")}, {1000, 500}, {900, 450}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UIWindow::fittedSize(row.preferred, row.usable), row.expected);
    }
}
