#pragma once

#include "UIKit/Selector.hpp"

#include <Foundation/NSObject.hpp>
#include <memory>
#include <string>

// A button in a bar, reporting taps by sending its action to its target. The target is held weakly.
class UIBarButtonItem : public NSObject {
public:
    UIBarButtonItem() = default;
    explicit UIBarButtonItem(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    std::shared_ptr<NSObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<NSObject>& target) { target_ = target; }
    const vistello::Selector& action() const { return action_; }
    void setAction(vistello::Selector action) { action_ = std::move(action); }

    // What a tap does: sends the action to the target, if both are there.
    void performTap();

    std::string className() const override { return "UIBarButtonItem"; }

private:
    std::string title_;
    std::weak_ptr<NSObject> target_;
    vistello::Selector action_;
};
