/*
 * Keeps the view tree and gives it geometry, layout, hit testing, input forwarding, alpha
 * animation and drawing. Setters store their value and raise one generation counter shared by all
 * views, which a window compares with the value it last drew. Input a view does not handle climbs
 * through its superviews. For animation, animateWithDuration publishes a context while its block
 * runs, setAlpha registers with the driver if it finds one, and the driver's timer retires
 * finished entries and runs completions. Drawing works out the current alpha from the clock.
 */
#include "UIKit/UIView.hpp"

#include "CairoShapes.hpp"

#include <Foundation/Dispatch.hpp>
#include <Foundation/LayoutDirection.hpp>
#include <Foundation/RunLoop.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>

using vistello::interfaceIsRightToLeft;
using vistello::isMainThread;
using vistello::RunLoop;
using vistello::sharedFrom;

namespace {

// Starts at 1 because a window sets its drawn generation to 0 to force a redraw. Atomic, so a bump
// from another thread is not lost.
std::atomic<std::uint64_t> generation{1};

struct AnimationContext {
    double duration;
    UIView::Clock::time_point start;
    std::shared_ptr<struct AnimationGroup> group;
};

// Shared by all the alpha changes of one animation block. The completion runs when pending falls
// back to zero, and finished turns false if one of the changes was replaced before its end.
struct AnimationGroup {
    int pending = 0;
    bool finished = true;
    std::function<void(bool)> completion;
};

// Set while an animation block runs (main thread only, but thread_local keeps other threads out).
thread_local AnimationContext* currentAnimation = nullptr;

double easeInOut(double t)
{
    // Two parabolas that meet at 0.5: t 0.25 gives 0.125 and t 0.75 gives 0.875.
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

} // namespace

// Finishes alpha animations as their time runs out and runs completions; a repeating run-loop timer
// ticks while any animation runs.
struct AnimationDriver {
    struct Entry {
        // Weak, so an animation does not keep its view alive. The id tells whether the view still
        // runs this animation or has since started another.
        std::weak_ptr<NSObject> view;
        std::uint64_t id;
        std::shared_ptr<AnimationGroup> group;
    };
    std::vector<Entry> running;
    RunLoop::TimerId timer = 0;
    std::function<UIView::Clock::time_point()> clock;
    std::uint64_t nextId = 1;

    static AnimationDriver& shared()
    {
        static AnimationDriver driver;
        return driver;
    }

    void add(std::weak_ptr<NSObject> view, std::uint64_t id, std::shared_ptr<AnimationGroup> group)
    {
        // Counted before the line below moves the pointer away.
        ++group->pending;
        running.push_back({std::move(view), id, std::move(group)});
        if (timer == 0) {
            timer = RunLoop::main().addTimer(std::chrono::milliseconds(16), true, [this] { tick(); });
        }
    }

    // Sorts the entries into those still running and those over, then runs the completions last,
    // once the driver's state is consistent again.
    void tick()
    {
        const auto now = UIView::animationNow();
        std::vector<std::shared_ptr<AnimationGroup>> done;
        std::vector<Entry> still;
        for (auto& entry : running) {
            // An entry whose view is gone stays over, and leaves the group's finished flag as it
            // was.
            bool over = true;
            auto locked = entry.view.lock();
            if (locked) {
                auto* view = static_cast<UIView*>(locked.get());
                auto& anim = view->alphaAnimation_;
                if (anim && anim->id == entry.id) {
                    const auto end = anim->start + std::chrono::duration_cast<UIView::Clock::duration>(
                                                       std::chrono::duration<double>(anim->duration));
                    if (now < end) {
                        over = false;
                    } else {
                        anim.reset();
                    }
                } else {
                    // The view dropped or replaced this animation, so the completion will receive
                    // false.
                    entry.group->finished = false;
                }
            }
            if (over) {
                if (--entry.group->pending == 0) {
                    done.push_back(entry.group);
                }
            } else {
                still.push_back(std::move(entry));
            }
        }
        // Installed before the completions run: a completion may start new animations, which
        // append to this list and restart the timer if it was cancelled.
        running = std::move(still);
        if (running.empty() && timer != 0) {
            RunLoop::main().cancelTimer(timer);
            timer = 0;
        }
        // Makes windows draw once more after the last animation ends, when hasRunningAnimations no
        // longer asks for frames.
        generation.fetch_add(1);
        for (auto& group : done) {
            if (group->completion) {
                group->completion(group->finished);
            }
        }
    }
};

UIView::UIView() : UIView(CGRectZero) {}

UIView::UIView(CGRect frame) : frame_(frame), bounds_{{0, 0}, frame.size} {}

UIView::~UIView() = default;

void UIView::setFrame(CGRect frame)
{
    const bool resized = frame.size != frame_.size;
    frame_ = frame;
    // The bounds origin is kept, so a scrolled view holds its offset when its frame changes.
    bounds_.size = frame.size;
    if (resized) {
        needsLayout_ = true;
    }
    setNeedsDisplay();
}

void UIView::setBounds(CGRect bounds)
{
    const bool resized = bounds.size != bounds_.size;
    // Resizes about the centre: a view 100 wide at x 10 that becomes 140 wide moves to x -10, with
    // its centre still at 60. A change of origin alone leaves the frame where it is.
    frame_.origin.x += (bounds_.size.width - bounds.size.width) / 2;
    frame_.origin.y += (bounds_.size.height - bounds.size.height) / 2;
    frame_.size = bounds.size;
    bounds_ = bounds;
    if (resized) {
        needsLayout_ = true;
    }
    setNeedsDisplay();
}

void UIView::addSubview(const std::shared_ptr<UIView>& view)
{
    if (!view || view.get() == this) {
        return;
    }
    // Leaves the old parent first, so a view sits in one list at a time. Adding it again to the
    // same parent moves it to the end, which is the front when drawn.
    view->removeFromSuperview();
    subviews_.push_back(view);
    // Ownership runs downwards: the parent holds the child strongly, and the child refers back
    // weakly, which avoids a cycle.
    view->superview_ = sharedFrom(this);
    view->needsLayout_ = true;
    needsLayout_ = true;
    setNeedsDisplay();
}

void UIView::removeFromSuperview()
{
    auto parent = superview_.lock();
    if (!parent) {
        return;
    }
    // The parent's list may hold the last reference; without this one the erase could destroy the
    // view while its members are still in use below.
    auto keepAlive = sharedFrom(this);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keepAlive), siblings.end());
    superview_.reset();
    parent->needsLayout_ = true;
    setNeedsDisplay();
}

void UIView::setBackgroundColor(std::shared_ptr<UIColor> color)
{
    backgroundColor_ = std::move(color);
    setNeedsDisplay();
}

void UIView::setAlpha(double alpha)
{
    if (std::isnan(alpha)) {
        alpha = 0;
    }
    alpha = std::clamp(alpha, 0.0, 1.0);
    // Read before alpha_ changes, so a new animation starts from what is on screen. A fade
    // interrupted at 0.5 continues from 0.5 without a jump.
    const double presented = presentationAlpha();
    alpha_ = alpha;
    setNeedsDisplay();
    auto self = weak_from_this();
    // Applied at once outside an animation block, with no duration, when no shared_ptr owns the
    // view, or when it already shows the target. Dropping a running animation here makes the
    // driver report its group as unfinished.
    if (currentAnimation == nullptr || currentAnimation->duration <= 0 || self.expired() || presented == alpha) {
        alphaAnimation_.reset();
        return;
    }
    auto& driver = AnimationDriver::shared();
    const std::uint64_t id = driver.nextId++;
    alphaAnimation_ = AlphaAnimation{presented, alpha, currentAnimation->start, currentAnimation->duration, id};
    driver.add(std::move(self), id, currentAnimation->group);
}

double UIView::presentationAlpha() const
{
    if (!alphaAnimation_) {
        return alpha_;
    }
    const auto& a = *alphaAnimation_;
    const double elapsed = std::chrono::duration<double>(animationNow() - a.start).count();
    // setAlpha stores positive durations only, so the division is defined. A fade from 1 to 0 that
    // is a quarter through shows 0.875.
    const double t = std::clamp(elapsed / a.duration, 0.0, 1.0);
    return a.from + (a.to - a.from) * easeInOut(t);
}

void UIView::setHidden(bool hidden)
{
    hidden_ = hidden;
    setNeedsDisplay();
}

void UIView::setContentMode(UIViewContentMode mode)
{
    contentMode_ = mode;
    setNeedsDisplay();
}

// By default a touch is passed up, converted to each superview's coordinates, until an override
// takes it; at the root it is dropped. The other touch handlers and the wheel climb the same way.
void UIView::touchBegan(CGPoint point)
{
    if (auto parent = superview()) {
        parent->touchBegan(convertPointToView(point, parent.get()));
    }
}

void UIView::touchMoved(CGPoint point)
{
    if (auto parent = superview()) {
        parent->touchMoved(convertPointToView(point, parent.get()));
    }
}

void UIView::touchEnded(CGPoint point)
{
    if (auto parent = superview()) {
        parent->touchEnded(convertPointToView(point, parent.get()));
    }
}

void UIView::touchCancelled()
{
    if (auto parent = superview()) {
        parent->touchCancelled();
    }
}

void UIView::scrollWheel(CGPoint lines)
{
    if (auto parent = superview()) {
        parent->scrollWheel(lines);
    }
}

bool UIView::pressesBegan(const UIKey& key)
{
    auto parent = superview();
    // False from the root means that no view took the key, which lets the window apply its own
    // defaults.
    return parent && parent->pressesBegan(key);
}

namespace {
// One slot for the whole program, not one per window. It is weak, so a destroyed view stops being
// first responder by itself.
std::weak_ptr<UIView>& firstResponderSlot()
{
    static std::weak_ptr<UIView> slot;
    return slot;
}
} // namespace

bool UIView::becomeFirstResponder()
{
    if (!canBecomeFirstResponder()) {
        return false;
    }
    firstResponderSlot() = sharedFrom(this);
    return true;
}

void UIView::resignFirstResponder()
{
    if (isFirstResponder()) {
        firstResponderSlot().reset();
    }
}

bool UIView::isFirstResponder() const
{
    return firstResponderSlot().lock().get() == this;
}

std::shared_ptr<UIView> UIView::firstResponder()
{
    return firstResponderSlot().lock();
}

void UIView::setClipsToBounds(bool clips)
{
    clipsToBounds_ = clips;
    setNeedsDisplay();
}

namespace {
std::function<void(UIView&)>& layoutRequestObserver()
{
    static std::function<void(UIView&)> observer;
    return observer;
}
} // namespace

void UIView::setLayoutRequestObserver(std::function<void(UIView&)> observer)
{
    layoutRequestObserver() = std::move(observer);
}

void UIView::setNeedsLayout()
{
    needsLayout_ = true;
    setNeedsDisplay();
    // The observer is told on the main thread alone; a request from another thread just sets the
    // flag and raises the generation.
    if (isMainThread() && layoutRequestObserver()) {
        // A copy: the observer may replace itself.
        auto observer = layoutRequestObserver();
        observer(*this);
    }
}

void UIView::layoutIfNeeded()
{
    if (needsLayout_) {
        // Cleared before the call, so a layout request made inside layoutSubviews survives for the
        // next pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    // A copy, because a child's layout may add or remove siblings. It is taken after
    // layoutSubviews, so children added there are visited too.
    const auto children = subviews_;
    for (const auto& child : children) {
        child->layoutIfNeeded();
    }
}

CGSize UIView::sizeThatFits(CGSize) const
{
    return bounds_.size;
}

bool UIView::pointInside(CGPoint point) const
{
    return bounds_.contains(point);
}

std::shared_ptr<UIView> UIView::hitTest(CGPoint point)
{
    // Tests the target alpha, not the presented one: a view fading in takes touches from the
    // start, and one fading out to 0 stops at once. A point outside the bounds also rules out
    // children that stick out.
    if (hidden_ || alpha_ < 0.01 || !userInteractionEnabled_ || !pointInside(point)) {
        return nullptr;
    }
    // Walks backwards because later subviews are drawn on top.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto& child = *it;
        // From this view's coordinates to the child's: x 30, with the child's frame at 10 and its
        // bounds scrolled to 50, becomes 70.
        const CGPoint inChild{point.x - child->frame_.origin.x + child->bounds_.origin.x,
                              point.y - child->frame_.origin.y + child->bounds_.origin.y};
        if (auto hit = child->hitTest(inChild)) {
            return hit;
        }
    }
    return sharedFrom(this);
}

// Goes through the root: the point and the target's origin are both carried up, then subtracted,
// which works because views are only translated. The root's own frame is not added, and a null
// view gives root coordinates. Both views must share a root for the result to mean anything.
CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const
{
    auto toRoot = [](const UIView* v, CGPoint p) {
        for (const UIView* at = v; at != nullptr;) {
            auto parent = at->superview_.lock();
            if (!parent) {
                break;
            }
            p.x += at->frame_.origin.x - at->bounds_.origin.x;
            p.y += at->frame_.origin.y - at->bounds_.origin.y;
            at = parent.get();
        }
        return p;
    };
    CGPoint inRoot = toRoot(this, point);
    if (view == nullptr) {
        return inRoot;
    }
    const CGPoint viewOrigin = toRoot(view, {0, 0});
    return {inRoot.x - viewOrigin.x, inRoot.y - viewOrigin.y};
}

// The nearest view that forces a direction wins, starting with this one; if none does, the
// interface language decides.
UIUserInterfaceLayoutDirection UIView::effectiveUserInterfaceLayoutDirection() const
{
    std::shared_ptr<UIView> holder; // keeps each ancestor alive while it is looked at
    for (const UIView* view = this; view != nullptr; view = holder.get()) {
        if (view->semantic_ == UISemanticContentAttribute::forceLeftToRight) {
            return UIUserInterfaceLayoutDirection::leftToRight;
        }
        if (view->semantic_ == UISemanticContentAttribute::forceRightToLeft) {
            return UIUserInterfaceLayoutDirection::rightToLeft;
        }
        holder = view->superview();
    }
    return interfaceIsRightToLeft() ? UIUserInterfaceLayoutDirection::rightToLeft
                                    : UIUserInterfaceLayoutDirection::leftToRight;
}

void UIView::drawHierarchy(CGContext& context) const
{
    const double alpha = presentationAlpha();
    if (hidden_ || alpha <= 0) {
        return;
    }
    cairo_t* cr = context.handle();
    cairo_save(cr);
    // After this, drawing uses bounds coordinates: the point at the bounds origin lands on the
    // frame origin, which is how a scroll offset shifts content.
    cairo_translate(cr, frame_.origin.x - bounds_.origin.x, frame_.origin.y - bounds_.origin.y);
    const bool group = alpha < 1;
    if (group) {
        // A translucent view is drawn into a layer with its children and blended once; fading each
        // part separately would let overlapping parts show through one another.
        cairo_push_group(cr);
    }
    // Set after the group is pushed and before the background, so it covers the view's own drawing
    // and all its descendants, and ends with the group or the restore.
    if (clipsToBounds_) {
        addRoundedRect(cr, bounds_, layer_.cornerRadius);
        cairo_clip(cr);
    }
    if (backgroundColor_) {
        const CGColor c = backgroundColor_->cgColor();
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        addRoundedRect(cr, bounds_, layer_.cornerRadius);
        cairo_fill(cr);
    }
    draw(context, bounds_);
    for (const auto& child : subviews_) {
        child->drawHierarchy(context);
    }
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion)
{
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    AnimationContext context{std::isfinite(duration) ? duration : 0, animationNow(), group};
    // Saved so that blocks can nest: changes in the inner block use its duration and completion,
    // and the outer block then resumes with its own.
    AnimationContext* outer = currentAnimation;
    currentAnimation = &context;
    if (animations) {
        animations();
    }
    currentAnimation = outer;
    if (group->pending == 0 && group->completion) {
        // Nothing was animated, so no tick will run the completion. It is posted rather than
        // called, so the caller does not get it before this method returns.
        RunLoop::main().post([group] { group->completion(true); });
    }
}

bool UIView::hasRunningAnimations()
{
    return !AnimationDriver::shared().running.empty();
}

// Replaces the time source for all animations; an empty function goes back to the real clock.
void UIView::setAnimationClock(std::function<Clock::time_point()> clock)
{
    AnimationDriver::shared().clock = std::move(clock);
}

UIView::Clock::time_point UIView::animationNow()
{
    const auto& clock = AnimationDriver::shared().clock;
    return clock ? clock() : Clock::now();
}

std::uint64_t UIView::displayGeneration()
{
    return generation.load();
}

void UIView::setNeedsDisplay()
{
    generation.fetch_add(1);
}
