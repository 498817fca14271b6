/*
 * Checks how on() and onTap() tie a handler to a control through a trampoline object that lives no
 * longer than the control. Handlers added with on() are keyed by their exact event mask: the same
 * mask replaces, while different masks coexist even when they overlap. Counters show which
 * handlers ran, and weak pointers show when a handler or trampoline was released.
 */
#include <gtest/gtest.h>

#include <UIKit/UIButton.hpp>
#include <VelmoraCore/ControlActions.hpp>
#include <cstdint>
#include <memory>

using VelmoraCore::on;
using VelmoraCore::onTap;

namespace {

// Something a handler owns, so that tests can see when the handler is released.
struct Token {};

struct Counter {
    int calls = 0;
    UIButton* lastSender = nullptr;
};

} // namespace

TEST(ControlActions, HandlerReceivesTheControlAsItsOwnClass)
{
    auto button = std::make_shared<UIButton>();
    Counter counter;
    on(*button, UIControlEvent::touchUpInside, [&](UIButton& sender) {
        ++counter.calls;
        counter.lastSender = &sender;
    });
    button->sendActionsForControlEvents(UIControlEvent::touchUpInside);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.lastSender, button.get());
    EXPECT_EQ(VelmoraCore::trampolineCount(*button), 1u);
}

TEST(ControlActions, SameMaskReplacesAndReleasesTheHandlerOtherMasksStaySideBySide)
{
    auto button = std::make_shared<UIButton>();
    auto firstToken = std::make_shared<Token>();
    std::weak_ptr<Token> first = firstToken;
    int firstCalls = 0, secondCalls = 0, overlappingCalls = 0, downCalls = 0;
    // Moving the token into the handler leaves the test no strong reference, so the weak pointer
    // expires exactly when the handler is destroyed.
    on(*button, UIControlEvent::touchUpInside, [&, t = std::move(firstToken)](UIButton&) { ++firstCalls; });
    // This mask shares a bit with the masks around it but equals neither, so it replaces nothing
    // and is replaced by nothing.
    on(*button, UIControlEvent::touchUpInside | UIControlEvent::touchDown, [&](UIButton&) { ++overlappingCalls; });
    on(*button, UIControlEvent::touchDown, [&](UIButton&) { ++downCalls; });
    on(*button, UIControlEvent::touchUpInside, [&](UIButton&) { ++secondCalls; });

    // Checked before any event is sent: the replacement itself must release the old handler, not
    // the next dispatch.
    EXPECT_TRUE(first.expired());
    // Four registrations used three distinct masks, as touchUpInside came twice.
    EXPECT_EQ(VelmoraCore::trampolineCount(*button), 3u);
    // Exactly one registration for the replaced mask: the new trampoline.
    auto current = VelmoraCore::trampolineFor(*button, UIControlEvent::touchUpInside);
    ASSERT_TRUE(current);
    EXPECT_EQ(button->eventsForTarget(current.get()), UIControlEvent::touchUpInside);
    EXPECT_EQ(button->allTargets().size(), 3u);

    // The event matches the second handler and the overlapping one; the touchDown handler shares
    // no bit with it.
    button->sendActionsForControlEvents(UIControlEvent::touchUpInside);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(overlappingCalls, 1);
    EXPECT_EQ(downCalls, 0);
}

TEST(ControlActions, FreeingTheControlFreesTablesTrampolinesAndHandlers)
{
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> handler = token;
    // Held weakly, because a strong reference here would keep the trampoline alive past the
    // control and defeat the check.
    std::weak_ptr<VelmoraCore::Trampoline> trampoline;
    {
        auto button = std::make_shared<UIButton>();
        on(*button, UIControlEvent::touchUpInside, [t = std::move(token)](UIButton&) {});
        trampoline = VelmoraCore::trampolineFor(*button, UIControlEvent::touchUpInside);
        // Shows the trampoline existed while the control did; without this, the later check would
        // also pass if none had been made.
        EXPECT_FALSE(trampoline.expired());
    }
    EXPECT_TRUE(trampoline.expired());
    EXPECT_TRUE(handler.expired());
}

TEST(ControlActions, MasksAtOrAbove2To63AreTheirOwnKeys)
{
    auto button = std::make_shared<UIButton>();
    int high = 0, low = 0;
    // Masks with bit 63 set do not fit a signed 64-bit integer, so a key converted to one could
    // fail or collide.
    const UIControlEvents top = UIControlEvents{1} << 63;
    on(*button, top | UIControlEvent::touchUpInside, [&](UIButton&) { ++high; });
    on(*button, UIControlEvent::touchUpInside, [&](UIButton&) { ++low; });
    on(*button, ~UIControlEvents{0}, [&](UIButton&) { ++high; });
    EXPECT_EQ(VelmoraCore::trampolineCount(*button), 3u);
    button->sendActionsForControlEvents(UIControlEvent::touchUpInside);
    // All three masks contain touchUpInside. The two with bit 63 share one counter, hence 2
    // against 1.
    EXPECT_EQ(high, 2);
    EXPECT_EQ(low, 1);
}

TEST(ControlActions, ATrampolineIgnoresASenderOfAnotherClass)
{
    int calls = 0;
    VelmoraCore::ActionTrampoline<UIButton> trampoline([&](UIButton&) { ++calls; });
    UIControl plainControl;
    // A plain UIControl is not a UIButton and null is no control at all, so neither may reach a
    // handler that takes a UIButton reference.
    trampoline.actionWithSender(&plainControl);
    trampoline.actionWithSender(nullptr);
    EXPECT_EQ(calls, 0);
    // The base trampoline carries no handler; the call only has to return without failing.
    VelmoraCore::Trampoline inert;
    inert.actionWithSender(&plainControl);
}

TEST(ControlActions, OnTapKeepsOnlyTheLastHandlerAndReleasesThePrevious)
{
    auto item = std::make_shared<UIBarButtonItem>();
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> first = token;
    int firstCalls = 0, secondCalls = 0;
    UIBarButtonItem* sender = nullptr;
    onTap(*item, [&, t = std::move(token)](UIBarButtonItem&) { ++firstCalls; });
    // Taken between the two onTap() calls, since the second one gives the item a new target.
    std::weak_ptr<NSObject> firstTrampoline = item->target();
    onTap(*item, [&](UIBarButtonItem& s) {
        ++secondCalls;
        sender = &s;
    });
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(firstTrampoline.expired());
    item->performTap();
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(sender, item.get());
    // The object stored on the item under the trampoline key must be the very one it targets;
    // otherwise a stale trampoline would stay attached.
    EXPECT_EQ(objc_getAssociatedObject(*item, VelmoraCore::barButtonTrampolineKey()), item->target());
}
