#pragma once

#include "UIKit/UIView.hpp"

#include <optional>

namespace vistello {

// Places one view in its superview's bounds from a few relations, then sets its frame:
//
//   FrameLayout(label).left(42).right(42).below(*title, 10).fittedHeight().apply();
//
// Sizes come first (fixed, from two edges, or fitted with sizeThatFits for the other dimension), then
// positions (an edge, centring, or below a sibling). start/end follow the global layout-direction setting:
// left/right unless it is automatic and the view's effective direction is right-to-left. Dimensions that
// nothing sets keep the view's current value. Main thread only.
class FrameLayout {
public:
    explicit FrameLayout(UIView& view);

    FrameLayout& left(double inset);
    FrameLayout& right(double inset);
    FrameLayout& start(double inset);
    FrameLayout& end(double inset);
    FrameLayout& top(double inset);
    FrameLayout& bottom(double inset);
    FrameLayout& all(double inset) { return left(inset).right(inset).top(inset).bottom(inset); }
    FrameLayout& below(const UIView& sibling, double gap);
    FrameLayout& width(double value);
    FrameLayout& height(double value);
    FrameLayout& fittedWidth();  // the width sizeThatFits gives for the (resolved) height
    FrameLayout& fittedHeight(); // the height sizeThatFits gives for the (resolved) width
    FrameLayout& intrinsicSize();
    FrameLayout& centerHorizontally();
    FrameLayout& centerVertically();

    // Resolves the relations and sets the frame; returns it.
    CGRect apply();

private:
    UIView& view_;
    std::optional<double> left_, right_, top_, bottom_, width_, height_;
    bool fittedWidth_ = false, fittedHeight_ = false, intrinsic_ = false;
    bool centerX_ = false, centerY_ = false;
};

} // namespace vistello
