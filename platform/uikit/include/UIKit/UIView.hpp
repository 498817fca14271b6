#pragma once

#include "UIKit/CALayer.hpp"
#include "UIKit/CGContext.hpp"
#include "UIKit/UIColor.hpp"
#include "UIKit/UIKey.hpp"

#include <Foundation/CGGeometry.hpp>
#include <Foundation/NSObject.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum class UIUserInterfaceLayoutDirection { leftToRight, rightToLeft };
enum class UISemanticContentAttribute { unspecified, forceLeftToRight, forceRightToLeft };
// How a view fits content of its own size (an image view's image) into its bounds.
enum class UIViewContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center };

inline constexpr double UIViewNoIntrinsicMetric = -1;

// A rectangle in a tree of views. A view owns its subviews and refers to its superview weakly.
//
// Animation: inside `animateWithDuration`'s block, setting `alpha` changes the model value at once while
// the presented value (what is drawn) moves from the old presented value to the new one over the
// duration, driven by a timer on the main run loop. Hit testing uses model values.
//
// Main thread only.
class UIView : public NSObject {
public:
    using Clock = std::chrono::steady_clock;

    UIView();
    explicit UIView(CGRect frame);
    ~UIView() override;

    CGRect frame() const { return frame_; }
    virtual void setFrame(CGRect frame);
    CGRect bounds() const { return bounds_; }
    virtual void setBounds(CGRect bounds);

    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    // Adds `view` on top of the others, taking it from its previous superview.
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();

    const std::shared_ptr<UIColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::shared_ptr<UIColor> color);

    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    // The alpha being drawn now: the model value, or the in-flight value while an animation runs.
    double presentationAlpha() const;

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    CALayer& layer() { return layer_; }
    const CALayer& layer() const { return layer_; }

    // Layout: setNeedsLayout marks the view; layoutIfNeeded lays out marked views from here down.
    void setNeedsLayout();
    // A window learns that a view asked for layout: `observer` runs on the main thread after every
    // setNeedsLayout made there (null removes it). Main thread only.
    static void setLayoutRequestObserver(std::function<void(UIView&)> observer);
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // The size the view would like within `size`; the default keeps its current size.
    virtual CGSize sizeThatFits(CGSize size) const;
    // The view's natural size; UIViewNoIntrinsicMetric in a dimension it has no preference for.
    virtual CGSize intrinsicContentSize() const { return {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric}; }

    // The deepest view under `point` (in this view's coordinates) that takes touches: hidden views,
    // views with alpha below 0.01 and views with interaction disabled take none.
    std::shared_ptr<UIView> hitTest(CGPoint point);
    bool pointInside(CGPoint point) const;
    // `point` in this view's coordinates converted to `view`'s (null: the root of this tree).
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;

    UISemanticContentAttribute semanticContentAttribute() const { return semantic_; }
    void setSemanticContentAttribute(UISemanticContentAttribute attribute) { semantic_ = attribute; }
    // Forced by the view or an ancestor, else the interface's direction.
    UIUserInterfaceLayoutDirection effectiveUserInterfaceLayoutDirection() const;

    // Draws this view and its subviews with presented values; `context` has its origin at this view's
    // frame origin's superview coordinates (as for the root, at 0, 0).
    void drawHierarchy(CGContext& context) const;

    UIViewContentMode contentMode() const { return contentMode_; }
    void setContentMode(UIViewContentMode mode);

    // Single-touch events, in this view's coordinates. A view that does not handle them passes them to
    // its superview (converted to its coordinates), as the responder chain does, so a touch on a cell
    // reaches the scroll view that holds it.
    virtual void touchBegan(CGPoint point);
    virtual void touchMoved(CGPoint point);
    virtual void touchEnded(CGPoint point);
    virtual void touchCancelled();
    // The wheel turned under the pointer by `lines` notches (y positive away from the user, x positive to
    // the right); passed to the superview unless handled.
    virtual void scrollWheel(CGPoint lines);
    // A key went down while this view or one of its subviews was the first responder; true when handled,
    // else passed to the superview. The window acts on keys no view handled (Escape, Enter).
    virtual bool pressesBegan(const UIKey& key);

    // Keys go to the first responder (one per process, as there is one window). A view becomes it only
    // when it says it can; it stops being it when another becomes it, it resigns, or it is destroyed.
    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    void resignFirstResponder();
    bool isFirstResponder() const;
    static std::shared_ptr<UIView> firstResponder();

    // Runs `animations` now; alpha changes made in it animate over `duration` seconds (0 or less: at
    // once). `completion` runs on the main run loop once every animation begun here has finished.
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool)> completion = {});
    static bool hasRunningAnimations();
    // Tests: the clock that animations read (null restores the steady clock).
    static void setAnimationClock(std::function<Clock::time_point()> clock);
    static Clock::time_point animationNow();

    // Bumped by every change that alters what is drawn; a window redraws when it moves.
    static std::uint64_t displayGeneration();

    std::string className() const override { return "UIView"; }

protected:
    // Draws this view's own content over its background, in its bounds' coordinates.
    virtual void draw(CGContext&, CGRect) const {}
    static void setNeedsDisplay();

private:
    struct AlphaAnimation {
        double from;
        double to;
        Clock::time_point start;
        double duration;
        std::uint64_t id;
    };
    friend struct AnimationDriver;

    CGRect frame_{};
    CGRect bounds_{};
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::shared_ptr<UIColor> backgroundColor_;
    double alpha_ = 1;
    std::optional<AlphaAnimation> alphaAnimation_;
    bool hidden_ = false;
    bool clipsToBounds_ = false;
    bool userInteractionEnabled_ = true;
    bool needsLayout_ = true;
    CALayer layer_;
    UISemanticContentAttribute semantic_ = UISemanticContentAttribute::unspecified;
    UIViewContentMode contentMode_ = UIViewContentMode::scaleToFill;
};
