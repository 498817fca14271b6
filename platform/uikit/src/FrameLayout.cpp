/*
 * Collects insets, sizes and flags for one view through chained setters, then turns them into a
 * frame in `apply`. The setters only record values; the view's frame changes when `apply` runs.
 * There, sizes are settled before positions, because centring and the right and bottom edges need
 * the final size.
 */
#include "UIKit/FrameLayout.hpp"

#include <Foundation/LayoutDirection.hpp>
#include <limits>

using vistello::FrameLayout;
using vistello::globalLayoutDirection;
using vistello::LayoutDirectionSetting;

namespace {
bool startIsRight(const UIView& view)
{
    // With any global setting other than automatic, start stays on the left even for a
    // right-to-left view.
    return globalLayoutDirection() == LayoutDirectionSetting::automatic &&
           view.effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::rightToLeft;
}
} // namespace

FrameLayout::FrameLayout(UIView& view) : view_(view) {}

FrameLayout& FrameLayout::left(double inset)
{
    left_ = inset;
    return *this;
}

FrameLayout& FrameLayout::right(double inset)
{
    right_ = inset;
    return *this;
}

FrameLayout& FrameLayout::start(double inset)
{
    // The side is chosen now, not in `apply`, so a later change of direction does not move an
    // inset already recorded.
    return startIsRight(view_) ? right(inset) : left(inset);
}

FrameLayout& FrameLayout::end(double inset)
{
    return startIsRight(view_) ? left(inset) : right(inset);
}

FrameLayout& FrameLayout::top(double inset)
{
    top_ = inset;
    return *this;
}

FrameLayout& FrameLayout::bottom(double inset)
{
    bottom_ = inset;
    return *this;
}

FrameLayout& FrameLayout::below(const UIView& sibling, double gap)
{
    // Reads the sibling's frame at once, so the sibling must be laid out first. It shares `top_`
    // with `top`: the later call wins.
    top_ = sibling.frame().maxY() + gap;
    return *this;
}

FrameLayout& FrameLayout::width(double value)
{
    width_ = value;
    return *this;
}

FrameLayout& FrameLayout::height(double value)
{
    height_ = value;
    return *this;
}

FrameLayout& FrameLayout::fittedWidth()
{
    fittedWidth_ = true;
    return *this;
}

FrameLayout& FrameLayout::fittedHeight()
{
    fittedHeight_ = true;
    return *this;
}

FrameLayout& FrameLayout::intrinsicSize()
{
    intrinsic_ = true;
    return *this;
}

FrameLayout& FrameLayout::centerHorizontally()
{
    centerX_ = true;
    return *this;
}

FrameLayout& FrameLayout::centerVertically()
{
    centerY_ = true;
    return *this;
}

CGRect FrameLayout::apply()
{
    auto parent = view_.superview();
    // Without a superview the view's own size at the origin stands in as the container.
    const CGRect container = parent ? parent->bounds() : CGRect{{0, 0}, view_.frame().size};
    CGRect frame = view_.frame();
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();

    // Sizes that need no measuring.
    std::optional<double> w = width_, h = height_;
    // An explicit width wins over the edges: in a container 200 wide, insets 20 and 30 give 150
    // only when no width was set.
    if (!w && left_ && right_) {
        w = container.width() - *left_ - *right_;
    }
    if (!h && top_ && bottom_) {
        h = container.height() - *top_ - *bottom_;
    }
    if (intrinsic_) {
        const CGSize natural = view_.intrinsicContentSize();
        // A negative natural dimension counts as none and leaves that side open.
        if (!w && natural.width >= 0) {
            w = natural.width;
        }
        if (!h && natural.height >= 0) {
            h = natural.height;
        }
    }
    // Measured sizes, each given the other dimension.
    if (fittedHeight_ && !h) {
        // Height goes first: with both fitted and no width known, it is measured at unbounded
        // width, and the width is then measured against that height.
        h = view_.sizeThatFits({w.value_or(kUnbounded), kUnbounded}).height;
    }
    if (fittedWidth_ && !w) {
        w = view_.sizeThatFits({kUnbounded, h.value_or(kUnbounded)}).width;
    }
    // Insets wider than the container give a negative size, held at 0; a side still open keeps its
    // current size.
    frame.size.width = std::max(0.0, w.value_or(frame.size.width));
    frame.size.height = std::max(0.0, h.value_or(frame.size.height));

    // Centring beats left, and left beats right; with none of them the origin stays as it was.
    if (centerX_) {
        frame.origin.x = container.minX() + (container.width() - frame.size.width) / 2;
    } else if (left_) {
        frame.origin.x = container.minX() + *left_;
    } else if (right_) {
        frame.origin.x = container.maxX() - *right_ - frame.size.width;
    }
    if (centerY_) {
        frame.origin.y = container.minY() + (container.height() - frame.size.height) / 2;
    } else if (top_) {
        frame.origin.y = container.minY() + *top_;
    } else if (bottom_) {
        frame.origin.y = container.maxY() - *bottom_ - frame.size.height;
    }
    view_.setFrame(frame);
    return frame;
}
