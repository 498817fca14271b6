#include "UIKit/UIControl.hpp"

#include <algorithm>

using vistello::Selector;

UIControl::UIControl() : UIControl(CGRectZero) {}

UIControl::UIControl(CGRect frame) : UIView(frame) {}

// A pair registered before gets the new bits merged into its mask, so 0b01 followed by 0b10 leaves
// one registration with 0b11.
void UIControl::addTarget(const std::shared_ptr<NSObject>& target, const Selector& action, UIControlEvents events)
{
    if (!target || !action || events == 0) {
        return;
    }
    for (auto& r : registrations_) {
        // A new object can sit at a freed target's address, so an equal address is a match just
        // while the old target is alive.
        if (r.identity == target.get() && !r.target.expired() && r.action == action) {
            r.events |= events;
            return;
        }
    }
    registrations_.push_back({target, target.get(), action, events});
}

// A null target or an empty action matches any. Clearing 0b010 from 0b011 leaves 0b001; a
// registration is erased once no bits remain.
void UIControl::removeTarget(const NSObject* target, const Selector& action, UIControlEvents events)
{
    for (auto& r : registrations_) {
        const bool targetMatches = target == nullptr || r.identity == target;
        const bool actionMatches = !action || r.action == action;
        if (targetMatches && actionMatches) {
            r.events &= ~events;
        }
    }
    std::erase_if(registrations_, [](const Registration& r) { return r.events == 0 || r.target.expired(); });
}

std::vector<std::shared_ptr<NSObject>> UIControl::allTargets() const
{
    std::vector<std::shared_ptr<NSObject>> targets;
    for (const auto& r : registrations_) {
        auto target = r.target.lock();
        if (target && std::find(targets.begin(), targets.end(), target) == targets.end()) {
            targets.push_back(std::move(target));
        }
    }
    return targets;
}

UIControlEvents UIControl::eventsForTarget(const NSObject* target) const
{
    UIControlEvents events = 0;
    for (const auto& r : registrations_) {
        if (r.identity == target && !r.target.expired()) {
            events |= r.events;
        }
    }
    return events;
}

// Calls a registration once even if several of its bits match. One removed by an earlier action in
// the same send is still called if its target lives.
void UIControl::sendActionsForControlEvents(UIControlEvents events)
{
    // Actions may change the registrations; send to a snapshot, keeping each target alive while it runs.
    const auto snapshot = registrations_;
    auto self = weak_from_this();
    for (const auto& r : snapshot) {
        if ((r.events & events) == 0) {
            continue;
        }
        if (auto target = r.target.lock()) {
            auto keepSelf = self.lock();
            r.action.send(*target, this);
        }
    }
}

void UIControl::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled) {
        highlighted_ = false;
    }
    stateDidChange();
    setNeedsDisplay();
}

void UIControl::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    stateDidChange();
    setNeedsDisplay();
}

void UIControl::setSelected(bool selected)
{
    selected_ = selected;
    stateDidChange();
    setNeedsDisplay();
}

UIControlState UIControl::state() const
{
    UIControlState state = UIControlStateValue::normal;
    if (highlighted_) {
        state |= UIControlStateValue::highlighted;
    }
    if (!enabled_) {
        state |= UIControlStateValue::disabled;
    }
    if (selected_) {
        state |= UIControlStateValue::selected;
    }
    return state;
}

void UIControl::touchBegan(CGPoint)
{
    if (!enabled_) {
        return;
    }
    tracking_ = true;
    inside_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(UIControlEvent::touchDown);
}

void UIControl::touchMoved(CGPoint point)
{
    if (!tracking_) {
        return;
    }
    const bool inside = pointInside(point);
    // Enter or exit goes out on the move that crosses the edge, followed by the plain drag event,
    // so that move sends two.
    if (inside != inside_) {
        inside_ = inside;
        setHighlighted(inside);
        sendActionsForControlEvents(inside ? UIControlEvent::touchDragEnter : UIControlEvent::touchDragExit);
    }
    sendActionsForControlEvents(inside ? UIControlEvent::touchDragInside : UIControlEvent::touchDragOutside);
}

void UIControl::touchEnded(CGPoint point)
{
    if (!tracking_) {
        return;
    }
    // Tracking ends before the action runs, so a cancel made from inside it finds no touch and
    // sends nothing more.
    tracking_ = false;
    setHighlighted(false);
    const bool inside = pointInside(point);
    sendActionsForControlEvents(inside ? UIControlEvent::touchUpInside : UIControlEvent::touchUpOutside);
}

void UIControl::touchCancelled()
{
    if (!tracking_) {
        return;
    }
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(UIControlEvent::touchCancel);
}
