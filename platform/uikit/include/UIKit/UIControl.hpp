#pragma once

#include "UIKit/Selector.hpp"
#include "UIKit/UIView.hpp"

#include <cstdint>
#include <memory>
#include <vector>

using UIControlEvents = std::uint64_t;
namespace UIControlEvent {
inline constexpr UIControlEvents touchDown = 1 << 0;
inline constexpr UIControlEvents touchDownRepeat = 1 << 1;
inline constexpr UIControlEvents touchDragInside = 1 << 2;
inline constexpr UIControlEvents touchDragOutside = 1 << 3;
inline constexpr UIControlEvents touchDragEnter = 1 << 4;
inline constexpr UIControlEvents touchDragExit = 1 << 5;
inline constexpr UIControlEvents touchUpInside = 1 << 6;
inline constexpr UIControlEvents touchUpOutside = 1 << 7;
inline constexpr UIControlEvents touchCancel = 1 << 8;
inline constexpr UIControlEvents valueChanged = 1 << 12;
inline constexpr UIControlEvents primaryActionTriggered = 1 << 13;
inline constexpr UIControlEvents allEvents = 0xFFFFFFFF;
} // namespace UIControlEvent

using UIControlState = std::uint64_t;
namespace UIControlStateValue {
inline constexpr UIControlState normal = 0;
inline constexpr UIControlState highlighted = 1 << 0;
inline constexpr UIControlState disabled = 1 << 1;
inline constexpr UIControlState selected = 1 << 2;
} // namespace UIControlStateValue

// A view that turns touches into control events and sends each event's action to its targets.
// Targets are held weakly: a target that has gone is skipped. Actions are sent in registration order.
// Main thread only.
class UIControl : public UIView {
public:
    UIControl();
    explicit UIControl(CGRect frame);

    // Registers `action` on `target` for every event in `events`. Registering the same target and action
    // again adds the new events to the existing registration.
    void addTarget(const std::shared_ptr<NSObject>& target, const vistello::Selector& action, UIControlEvents events);
    // Removes `events` from the registrations of `target` (null: every target) with `action` (an empty
    // selector: every action); a registration left with no events is dropped.
    void removeTarget(const NSObject* target, const vistello::Selector& action, UIControlEvents events);
    // The live targets, each once, in registration order.
    std::vector<std::shared_ptr<NSObject>> allTargets() const;
    // The events registered for `target` with any action.
    UIControlEvents eventsForTarget(const NSObject* target) const;

    void sendActionsForControlEvents(UIControlEvents events);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    UIControlState state() const;
    bool isTracking() const { return tracking_; }

    void touchBegan(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchEnded(CGPoint point) override;
    void touchCancelled() override;

    std::string className() const override { return "UIControl"; }

protected:
    virtual void stateDidChange() {}

private:
    struct Registration {
        std::weak_ptr<NSObject> target;
        const NSObject* identity;
        vistello::Selector action;
        UIControlEvents events;
    };
    std::vector<Registration> registrations_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool selected_ = false;
    bool tracking_ = false;
    bool inside_ = false;
};
