#pragma once

#include "UIKit/UIView.hpp"

#include <memory>

// Turns one pointer's presses into touches for a view tree: a press goes to the view hit-tested under it,
// which then receives the moves and the release (in its own coordinates) until the touch ends.
// Points are in the root view's coordinates. Main thread only.
class UITouchRouter {
public:
    explicit UITouchRouter(std::shared_ptr<UIView> root);

    void press(CGPoint point);
    void move(CGPoint point);
    void release(CGPoint point);
    void cancel();
    // A press and release at one point.
    void tap(CGPoint point);

private:
    CGPoint toTarget(CGPoint point) const;
    std::shared_ptr<UIView> root_;
    std::shared_ptr<UIView> target_;
};
