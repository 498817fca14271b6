/*
 * Drives controls, a bar button item and a spinner through their public calls and checks what they
 * report back. The control tests register Recorder objects under event masks, send events directly
 * or through a touch router, then count the senders each Recorder has stored. The bar item test
 * reuses Recorder as a single target. The spinner test turns the main run loop instead, since the
 * animation advances there.
 */
#include <gtest/gtest.h>

#include <Foundation/RunLoop.hpp>
#include <UIKit/UIActivityIndicatorView.hpp>
#include <UIKit/UIBarButtonItem.hpp>
#include <UIKit/UIControl.hpp>
#include <UIKit/UITouchRouter.hpp>
#include <chrono>
#include <vector>

using vistello::RunLoop;
using vistello::Selector;

using namespace std::chrono_literals;

namespace {

class Recorder : public NSObject {
public:
    void fired(NSObject* sender) { senders.push_back(sender); }
    // Builds a new Selector on each call, so removeTarget below relies on two separately made ones
    // matching.
    static Selector firedSelector() { return Selector::make<Recorder>("fired:", &Recorder::fired); }
    // Raw pointers, compared by identity only; they do not keep a sender alive.
    std::vector<NSObject*> senders;
};

} // namespace

TEST(UIControl, SendsActionsByEventMaskToLiveTargetsOnly)
{
    auto control = std::make_shared<UIControl>(CGRectMake(0, 0, 10, 10));
    auto up = std::make_shared<Recorder>();
    auto both = std::make_shared<Recorder>();
    control->addTarget(up, Recorder::firedSelector(), UIControlEvent::touchUpInside);
    control->addTarget(both, Recorder::firedSelector(), UIControlEvent::touchUpInside | UIControlEvent::touchDown);

    control->sendActionsForControlEvents(UIControlEvent::touchDown);
    EXPECT_EQ(up->senders.size(), 0u);
    ASSERT_EQ(both->senders.size(), 1u);
    EXPECT_EQ(both->senders[0], control.get());

    // Takes one event out of a two-event mask; the registration must survive with the remaining
    // bit.
    control->removeTarget(both.get(), Recorder::firedSelector(), UIControlEvent::touchDown);
    EXPECT_EQ(control->eventsForTarget(both.get()), UIControlEvent::touchUpInside);

    // The control does not keep its targets alive.
    std::weak_ptr<Recorder> weakUp = up;
    // This was the last strong reference, so the next send meets a dead target: it must skip it,
    // still reach `both` (1 + 1 = 2) and leave one entry in allTargets.
    up.reset();
    EXPECT_TRUE(weakUp.expired());
    control->sendActionsForControlEvents(UIControlEvent::touchUpInside);
    EXPECT_EQ(both->senders.size(), 2u);
    EXPECT_EQ(control->allTargets().size(), 1u);
}

TEST(UIControl, TracksTouchesIntoHighlightAndUpInsideOrOutside)
{
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto control = std::make_shared<UIControl>(CGRectMake(10, 10, 20, 20));
    root->addSubview(control);
    auto recorder = std::make_shared<Recorder>();
    control->addTarget(recorder, Recorder::firedSelector(), UIControlEvent::touchUpInside);
    auto outside = std::make_shared<Recorder>();
    control->addTarget(outside, Recorder::firedSelector(), UIControlEvent::touchUpOutside);
    UITouchRouter touches(root);

    // The control covers 10 to 30 on both axes, so 15 is inside and 80 is well outside.
    touches.press({15, 15});
    EXPECT_TRUE(control->isHighlighted());
    EXPECT_EQ(control->state(), UIControlStateValue::highlighted);
    touches.move({80, 80});
    EXPECT_FALSE(control->isHighlighted());
    touches.release({80, 80});
    EXPECT_EQ(recorder->senders.size(), 0u);
    EXPECT_EQ(outside->senders.size(), 1u);

    // 29 is just inside the far edge at 30.
    touches.tap({29, 29});
    EXPECT_EQ(recorder->senders.size(), 1u);
    EXPECT_FALSE(control->isHighlighted());

    control->setAlpha(0);
    touches.tap({15, 15});
    EXPECT_EQ(recorder->senders.size(), 1u);
}

TEST(UIBarButtonItem, SendsItsActionToItsWeakTarget)
{
    auto item = std::make_shared<UIBarButtonItem>("Done");
    auto recorder = std::make_shared<Recorder>();
    item->setTarget(recorder);
    item->setAction(Recorder::firedSelector());
    item->performTap();
    ASSERT_EQ(recorder->senders.size(), 1u);
    EXPECT_EQ(recorder->senders[0], item.get());
    recorder.reset();
    EXPECT_EQ(item->target(), nullptr);
    // No expectation follows: the tap only has to return quietly once the target is gone.
    item->performTap();
}

TEST(UIActivityIndicatorView, SpinsOnTheRunLoopWhileAnimatingAndHidesWhenStopped)
{
    auto spinner = std::make_shared<UIActivityIndicatorView>();
    EXPECT_EQ(spinner->intrinsicContentSize(), (CGSize{20, 20}));
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_FALSE(spinner->isHidden());
    const int start = spinner->phase();
    // Any change from the phase read after the start ends the wait; five seconds is just the
    // limit.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return spinner->phase() != start; }, 5s));
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_TRUE(spinner->isHidden());
}
