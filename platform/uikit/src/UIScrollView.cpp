/*
 * Scrolls by moving the origin of the view's own bounds, which is the content offset. Drags, the
 * wheel and keys each work out a target, clamp it to the content and hand it to setContentOffset,
 * which stores it, asks for layout and tells the delegate. Changes of frame, bounds or content
 * size end by pulling back an offset that now lies past the content.
 */
#include "UIKit/UIScrollView.hpp"

#include <algorithm>
#include <cmath>

namespace {

double clampAxis(double value, double content, double visible)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    // With content 1000 and visible 300, an offset of 900 becomes 700. The inner max keeps the
    // upper limit from going below zero when the content is smaller than the view, as clamp needs
    // ordered limits.
    return std::clamp(value, 0.0, std::max(0.0, content - visible));
}

} // namespace

UIScrollView::UIScrollView() : UIScrollView(CGRectZero) {}

UIScrollView::UIScrollView(CGRect frame) : UIView(frame) {}

void UIScrollView::setContentSize(CGSize size)
{
    size = {std::isfinite(size.width) ? std::max(0.0, size.width) : 0,
            std::isfinite(size.height) ? std::max(0.0, size.height) : 0};
    if (size == contentSize_) {
        return;
    }
    contentSize_ = size;
    keepOffsetInContent();
}

CGPoint UIScrollView::clampedContentOffset(CGPoint offset) const
{
    const CGSize visible = bounds().size;
    return {clampAxis(offset.x, contentSize_.width, visible.width),
            clampAxis(offset.y, contentSize_.height, visible.height)};
}

// Does not clamp, so code may set an offset outside the content; the input paths clamp before
// calling. A non-finite or unchanged offset is ignored without notifying the delegate.
void UIScrollView::setContentOffset(CGPoint offset)
{
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) {
        return;
    }
    CGRect b = bounds();
    if (b.origin == offset) {
        return;
    }
    b.origin = offset;
    // The base version is called on purpose: the override below would also see the offset change
    // and notify the delegate a second time.
    UIView::setBounds(b);
    // Subclasses tile their content for the new offset.
    setNeedsLayout();
    didScroll();
}

// Moves as little as needed. The far edges are handled first and the near edges last, so a rect
// larger than the view shows its start. With y 0 to 100 visible, a rect from 150 to 180 gives
// offset 80; one from 150 to 300 gives 200 first, then 150.
void UIScrollView::scrollRectToVisible(CGRect rect)
{
    const CGRect b = bounds();
    CGPoint offset = b.origin;
    if (rect.maxY() > b.maxY()) {
        offset.y = rect.maxY() - b.height();
    }
    if (rect.minY() < offset.y) {
        offset.y = rect.minY();
    }
    if (rect.maxX() > b.maxX()) {
        offset.x = rect.maxX() - b.width();
    }
    if (rect.minX() < offset.x) {
        offset.x = rect.minX();
    }
    setContentOffset(clampedContentOffset(offset));
}

void UIScrollView::setFrame(CGRect frame)
{
    UIView::setFrame(frame);
    keepOffsetInContent();
}

void UIScrollView::setBounds(CGRect bounds)
{
    const CGPoint before = contentOffset();
    UIView::setBounds(bounds);
    if (contentOffset() != before) {
        setNeedsLayout();
        didScroll();
    }
    keepOffsetInContent();
}

void UIScrollView::keepOffsetInContent()
{
    // Only pulls back an offset that the new size left past the content; an offset set from code before
    // the content was known is not moved until then.
    const CGPoint offset = contentOffset();
    const CGPoint clamped = clampedContentOffset(offset);
    if (clamped.x < offset.x || clamped.y < offset.y) {
        // Each axis can only decrease here: offset (-20, 900) with clamped (0, 700) becomes (-20,
        // 700).
        setContentOffset({std::min(offset.x, clamped.x), std::min(offset.y, clamped.y)});
    }
}

void UIScrollView::didScroll()
{
    if (auto d = delegate()) {
        d->scrollViewDidScroll(*this);
    }
}

void UIScrollView::touchBegan(CGPoint point)
{
    tracking_ = scrollEnabled_;
    dragging_ = false;
    moved_ = false;
    // Kept in root coordinates, because this view's own coordinates shift as it scrolls and would
    // feed the scrolling back into the drag distance.
    touchStart_ = convertPointToView(point, nullptr);
    offsetAtTouchStart_ = contentOffset();
}

void UIScrollView::touchMoved(CGPoint point)
{
    if (!tracking_) {
        return;
    }
    const CGPoint at = convertPointToView(point, nullptr);
    const double dx = at.x - touchStart_.x;
    const double dy = at.y - touchStart_.y;
    // The threshold applies until it is first crossed; after that even a move back near the start
    // scrolls.
    if (!moved_ && std::hypot(dx, dy) < kDragThreshold) {
        return;
    }
    if (!moved_) {
        moved_ = true;
        dragging_ = true;
        if (auto d = delegate()) {
            d->scrollViewWillBeginDragging(*this);
        }
    }
    // The content follows the finger: moving it down shows what is above.
    setContentOffset(clampedContentOffset({offsetAtTouchStart_.x - dx, offsetAtTouchStart_.y - dy}));
}

void UIScrollView::touchEnded(CGPoint)
{
    tracking_ = false;
    if (dragging_) {
        // Cleared before the callback, so the delegate sees the drag as over. A touch that stayed
        // under the threshold reports no end, as it reported no beginning.
        dragging_ = false;
        if (auto d = delegate()) {
            d->scrollViewDidEndDragging(*this, false);
        }
    }
}

void UIScrollView::touchCancelled()
{
    touchEnded({});
}

void UIScrollView::scrollWheel(CGPoint lines)
{
    if (!scrollEnabled_ || !std::isfinite(lines.x) || !std::isfinite(lines.y)) {
        return;
    }
    const CGPoint offset = contentOffset();
    setContentOffset(clampedContentOffset({offset.x + lines.x * kLineScroll, offset.y - lines.y * kLineScroll}));
}

bool UIScrollView::pressesBegan(const UIKey& key)
{
    if (!scrollEnabled_) {
        return UIView::pressesBegan(key);
    }
    const CGPoint offset = contentOffset();
    // A page leaves one line step of overlap for context, and is at least one line step in a very
    // short view.
    const double page = std::max(kLineScroll, bounds().height() - kLineScroll);
    CGPoint target = offset;
    switch (key.keyCode) {
    case UIKeyboardHIDUsage::keyboardUpArrow:
        target.y -= kLineScroll;
        break;
    case UIKeyboardHIDUsage::keyboardDownArrow:
        target.y += kLineScroll;
        break;
    case UIKeyboardHIDUsage::keyboardLeftArrow:
        target.x -= kLineScroll;
        break;
    case UIKeyboardHIDUsage::keyboardRightArrow:
        target.x += kLineScroll;
        break;
    case UIKeyboardHIDUsage::keyboardPageUp:
        target.y -= page;
        break;
    case UIKeyboardHIDUsage::keyboardPageDown:
        target.y += page;
        break;
    case UIKeyboardHIDUsage::keyboardHome:
        target = {0, 0};
        break;
    case UIKeyboardHIDUsage::keyboardEnd:
        // Past the last valid offset on purpose; the clamp below reduces it by the visible height.
        target.y = contentSize_.height;
        break;
    default:
        return UIView::pressesBegan(key);
    }
    setContentOffset(clampedContentOffset(target));
    // The key counts as handled even when the offset is already at its limit, so it does not go on
    // to the superview.
    return true;
}
