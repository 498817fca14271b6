#pragma once

#include <Foundation/NSObject.hpp>
#include <UIKit/Selector.hpp>
#include <UIKit/UIBarButtonItem.hpp>
#include <UIKit/UIControl.hpp>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace VelmoraCore {

// An action target that does nothing; the base of the targets that forward to a callable.
class Trampoline : public NSObject {
public:
    Trampoline() = default;
    virtual void actionWithSender(NSObject* sender);
    // The selector the toolkit sends to trampolines.
    static const vistello::Selector& actionSelector();
    std::string className() const override { return "VelmoraCore.Trampoline"; }
};

// Forwards each action to `act` with the sender as a `T`. A sender of another class is ignored. There is
// no way to make one without an `act`.
template <class T> class ActionTrampoline final : public Trampoline {
public:
    explicit ActionTrampoline(std::function<void(T&)> act) : act_(std::move(act)) {}
    ActionTrampoline() = delete;

    void actionWithSender(NSObject* sender) override
    {
        if (auto* typed = dynamic_cast<T*>(sender); typed != nullptr && act_) {
            act_(*typed);
        }
    }

    std::string className() const override { return "VelmoraCore.ActionTrampoline"; }

private:
    std::function<void(T&)> act_;
};

// Associated-object keys: the control's trampoline table and a bar button item's trampoline.
const void* actionTrampolinesKey();
const void* barButtonTrampolineKey();

// The trampoline registered on `control` for exactly `events`; null when none.
std::shared_ptr<Trampoline> trampolineFor(const UIControl& control, UIControlEvents events);
// How many masks have a trampoline on `control`.
std::size_t trampolineCount(const UIControl& control);

namespace detail {
void attachTrampoline(UIControl& control, UIControlEvents events, std::shared_ptr<Trampoline> trampoline);
void attachTrampoline(UIBarButtonItem& item, std::shared_ptr<Trampoline> trampoline);
} // namespace detail

// Runs `handler` with the control, typed as `C`, whenever one of `events` fires. One handler per mask
// value: calling again with the same mask replaces it; other masks, even overlapping ones, stay. The
// control owns the handler; a handler that refers to the control or its owner must do so weakly.
// Main thread only.
template <class C, class Handler>
    requires std::derived_from<C, UIControl> && std::invocable<Handler&, C&>
void on(C& control, UIControlEvents events, Handler handler)
{
    detail::attachTrampoline(control, events,
                             std::make_shared<ActionTrampoline<C>>(std::function<void(C&)>(std::move(handler))));
}

// Runs `handler` with the item, typed as `I`, on every tap; replaces any earlier handler, target and
// action. Main thread only.
template <class I, class Handler>
    requires std::derived_from<I, UIBarButtonItem> && std::invocable<Handler&, I&>
void onTap(I& item, Handler handler)
{
    detail::attachTrampoline(item, std::make_shared<ActionTrampoline<I>>(std::function<void(I&)>(std::move(handler))));
}

} // namespace VelmoraCore
