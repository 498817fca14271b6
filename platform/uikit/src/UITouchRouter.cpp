/*
 * Follows one touch at a time from press to release or cancel, and sends all of it to the view hit
 * by the press, even when the point leaves that view.
 */
#include "UIKit/UITouchRouter.hpp"

UITouchRouter::UITouchRouter(std::shared_ptr<UIView> root) : root_(std::move(root)) {}

// With a root that has no parent and a target 20 right and 30 down in it, (25, 40) becomes (5,
// 10).
CGPoint UITouchRouter::toTarget(CGPoint point) const
{
    const CGPoint origin = target_->convertPointToView({0, 0}, nullptr);
    const CGPoint rootOrigin = root_->convertPointToView({0, 0}, nullptr);
    return {point.x + rootOrigin.x - origin.x, point.y + rootOrigin.y - origin.y};
}

void UITouchRouter::press(CGPoint point)
{
    if (target_) {
        cancel();
    }
    target_ = root_ ? root_->hitTest(point) : nullptr;
    if (target_) {
        target_->touchBegan(toTarget(point));
    }
}

void UITouchRouter::move(CGPoint point)
{
    if (target_) {
        target_->touchMoved(toTarget(point));
    }
}

void UITouchRouter::release(CGPoint point)
{
    if (auto target = std::move(target_)) {
        // Put back for toTarget, which reads target_, then cleared before touchEnded so that a
        // press made from inside it starts afresh.
        target_ = target;
        const CGPoint local = toTarget(point);
        target_.reset();
        target->touchEnded(local);
    }
}

void UITouchRouter::cancel()
{
    if (auto target = std::move(target_)) {
        target->touchCancelled();
    }
}

void UITouchRouter::tap(CGPoint point)
{
    press(point);
    release(point);
}
