#pragma once

#include "UIKit/UIView.hpp"

#include <memory>

class UIScrollView;

// Told of a scroll view's movement. Held weakly by the scroll view.
class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    // The content offset changed (by the user or by code).
    virtual void scrollViewDidScroll(UIScrollView&) {}
    virtual void scrollViewWillBeginDragging(UIScrollView&) {}
    virtual void scrollViewDidEndDragging(UIScrollView&, bool willDecelerate) { (void)willDecelerate; }
};

// A view onto content larger than itself: the content offset is the bounds' origin, so subviews placed in
// content coordinates move as it scrolls. Setting the offset from code takes it as given; the user's
// scrolling (the wheel, the keys, dragging) stops at the content's edges, and so does a change of size
// that would leave the view showing past its content.
//
// Keys (once it is the first responder): the arrows move by a line, Page Up/Down by a page less a line,
// Home and End go to the start and the end. Main thread only.
class UIScrollView : public UIView {
public:
    static constexpr double kLineScroll = 40;

    UIScrollView();
    explicit UIScrollView(CGRect frame);

    CGSize contentSize() const { return contentSize_; }
    void setContentSize(CGSize size);
    CGPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(CGPoint offset);
    // The offset nearest `offset` that shows no space past the content.
    CGPoint clampedContentOffset(CGPoint offset) const;
    // Scrolls just enough that `rect` (content coordinates) is in view, as far as the content allows.
    void scrollRectToVisible(CGRect rect);

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    bool isDragging() const { return dragging_; }
    // A touch that moves less than this is not a drag (a tap, for subclasses to act on).
    static constexpr double kDragThreshold = 4;

    std::shared_ptr<UIScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIScrollViewDelegate>& delegate) { delegate_ = delegate; }

    void setFrame(CGRect frame) override;
    void setBounds(CGRect bounds) override;

    void touchBegan(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchEnded(CGPoint point) override;
    void touchCancelled() override;
    void scrollWheel(CGPoint lines) override;
    bool pressesBegan(const UIKey& key) override;
    bool canBecomeFirstResponder() const override { return true; }

    std::string className() const override { return "UIScrollView"; }

protected:
    // Runs after every change of the offset; the default tells the delegate.
    virtual void didScroll();
    // Whether the touch that just ended was a drag.
    bool touchWasDrag() const { return moved_; }

private:
    void keepOffsetInContent();

    CGSize contentSize_{};
    std::weak_ptr<UIScrollViewDelegate> delegate_;
    bool scrollEnabled_ = true;
    bool tracking_ = false;
    bool dragging_ = false;
    bool moved_ = false;
    // Where the touch began, in the root's coordinates (which do not move as the content scrolls), and
    // the offset then.
    CGPoint touchStart_{};
    CGPoint offsetAtTouchStart_{};
};
