/*
 * Checks the frames that a FrameLayout computes from chained relations and then sets on its view.
 * The first test runs a table of relation chains on one view in a 200 x 100 parent, comparing both
 * the rectangle that apply() returns and the view's own frame. The second switches the global
 * layout direction, which start() depends on.
 */
#include <gtest/gtest.h>

#include <Foundation/LayoutDirection.hpp>
#include <UIKit/FrameLayout.hpp>
#include <cmath>

using vistello::FrameLayout;
using vistello::LayoutDirectionSetting;
using vistello::setGlobalLayoutDirection;

namespace {
// Reports a fixed natural size; sizeThatFits gives 100 points of area (width x height = 100).
class Sized : public UIView {
public:
    CGSize sizeThatFits(CGSize size) const override
    {
        // A caller asking for a fitted width passes a width that is not finite, so the height
        // decides: height 4 gives 100 / 4 = 25.
        if (std::isfinite(size.width)) {
            return {size.width, 100 / size.width};
        }
        return {100 / size.height, size.height};
    }
    CGSize intrinsicContentSize() const override { return {20, 10}; }
};
} // namespace

TEST(FrameLayout, ResolvesSizesThenPositionsInTheSuperview)
{
    auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 200, 100));
    auto sibling = std::make_shared<UIView>(CGRectMake(0, 5, 10, 10));
    auto view = std::make_shared<Sized>();
    parent->addSubview(sibling);
    parent->addSubview(view);

    struct Case {
        const char* name;
        std::function<void(FrameLayout&)> relations;
        CGRect expected;
    };
    const Case cases[] = {
        {"all edges", [](FrameLayout& l) { l.all(10); }, CGRectMake(10, 10, 180, 80)},
        {"left right top, fitted height", [](FrameLayout& l) { l.left(50).right(50).top(0).fittedHeight(); },
         CGRectMake(50, 0, 100, 1)},
        {"height, fitted width, centred", [](FrameLayout& l) { l.height(4).fittedWidth().centerHorizontally().top(1); },
         CGRectMake(87.5, 1, 25, 4)},
        {"intrinsic size below a sibling", [&](FrameLayout& l) { l.intrinsicSize().below(*sibling, 20).right(0); },
         CGRectMake(180, 35, 20, 10)},
        {"centred both ways", [](FrameLayout& l) { l.width(20).height(10).centerHorizontally().centerVertically(); },
         CGRectMake(90, 45, 20, 10)},
        {"start and end are left and right by default", [](FrameLayout& l) { l.start(5).width(10).top(0).height(1); },
         CGRectMake(5, 0, 10, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is shared by the cases, so a frame left by the last one must not pass for this
        // one's result.
        view->setFrame(CGRectZero);
        FrameLayout layout(*view);
        c.relations(layout);
        EXPECT_EQ(layout.apply(), c.expected);
        EXPECT_EQ(view->frame(), c.expected);
    }
}

TEST(FrameLayout, StartFollowsTheViewsDirectionWhenTheGlobalSettingIsAutomatic)
{
    auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 200, 100));
    auto view = std::make_shared<UIView>();
    parent->addSubview(view);
    parent->setSemanticContentAttribute(UISemanticContentAttribute::forceRightToLeft);
    setGlobalLayoutDirection(LayoutDirectionSetting::automatic);
    // The view takes right-to-left from its parent, so start counts from the right: 200 - 5 - 10 =
    // 185.
    EXPECT_EQ(FrameLayout(*view).start(5).width(10).apply().origin.x, 185);
    setGlobalLayoutDirection(LayoutDirectionSetting::leftToRight);
    EXPECT_EQ(FrameLayout(*view).start(5).width(10).apply().origin.x, 5);
}
