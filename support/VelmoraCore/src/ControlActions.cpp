/*
 * Connects a control's events, or a bar button item, to Trampoline objects and keeps those objects
 * alive through associated objects. A control carries one table from event mask to trampoline,
 * created by the first attach; lookup, count and attach all find it under the same key. A bar
 * button item has no table, since its one trampoline sits directly under a second key.
 */
#include "VelmoraCore/ControlActions.hpp"

#include <Foundation/NSNumber.hpp>
#include <map>
#include <mutex>

using vistello::Selector;

namespace VelmoraCore {

namespace {

const char trampolinesKeyText[] = "targetactionable_action_trampolines_key";

// The control's table from event mask to trampoline. Masks are keyed by their unsigned value, so every
// 64-bit mask is its own key and none overflows.
class TrampolineTable final : public NSObject {
public:
    // The comparator goes by number because a lookup brings a newly built key; ordering by pointer
    // could miss an equal mask held in another object.
    std::map<std::shared_ptr<NSNumber>, std::shared_ptr<Trampoline>,
             bool (*)(const std::shared_ptr<NSNumber>&, const std::shared_ptr<NSNumber>&)>
        entries{[](const std::shared_ptr<NSNumber>& a, const std::shared_ptr<NSNumber>& b) {
            return a->unsignedLongLongValue() < b->unsignedLongLongValue();
        }};
    std::string className() const override { return "NSMutableDictionary"; }
};

std::shared_ptr<TrampolineTable> tableOf(const UIControl& control)
{
    // Null stands both for a control with no association yet and for an associated object of
    // another type.
    return std::dynamic_pointer_cast<TrampolineTable>(objc_getAssociatedObject(control, actionTrampolinesKey()));
}

} // namespace

void Trampoline::actionWithSender(NSObject*) {}

const Selector& Trampoline::actionSelector()
{
    static const Selector selector = Selector::make<Trampoline>("actionWithSender:", &Trampoline::actionWithSender);
    return selector;
}

const void* actionTrampolinesKey()
{
    return trampolinesKeyText;
}

const void* barButtonTrampolineKey()
{
    // One byte made on first use, never freed; its address is the key.
    static const char* const key = new char(0);
    return key;
}

std::shared_ptr<Trampoline> trampolineFor(const UIControl& control, UIControlEvents events)
{
    auto table = tableOf(control);
    if (!table) {
        return nullptr;
    }
    // The whole mask must match: an entry stored for mask 3 is not found by asking for mask 1.
    auto it = table->entries.find(NSNumber::numberWithUnsignedLongLong(events));
    return it == table->entries.end() ? nullptr : it->second;
}

std::size_t trampolineCount(const UIControl& control)
{
    auto table = tableOf(control);
    return table ? table->entries.size() : 0;
}

namespace detail {

void attachTrampoline(UIControl& control, UIControlEvents events, std::shared_ptr<Trampoline> trampoline)
{
    const auto key = NSNumber::numberWithUnsignedLongLong(events);
    auto table = tableOf(control);
    if (table) {
        if (auto it = table->entries.find(key); it != table->entries.end() && it->second) {
            // The old target has to come off before its entry is replaced, or the control would
            // still list it for this mask beside the new one.
            control.removeTarget(it->second.get(), Trampoline::actionSelector(), events);
        }
    } else {
        table = std::make_shared<TrampolineTable>();
        objc_setAssociatedObject(control, actionTrampolinesKey(), table, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    }
    control.addTarget(trampoline, Trampoline::actionSelector(), events);
    // Replacing the entry releases the previous trampoline and, with it, its handler.
    table = tableOf(control);
    if (table) {
        table->entries[key] = std::move(trampoline);
    }
}

void attachTrampoline(UIBarButtonItem& item, std::shared_ptr<Trampoline> trampoline)
{
    item.setTarget(trampoline);
    item.setAction(Trampoline::actionSelector());
    // Moved from last, because setTarget above still needs the pointer.
    objc_setAssociatedObject(item, barButtonTrampolineKey(), std::move(trampoline), OBJC_ASSOCIATION_RETAIN);
}

} // namespace detail

} // namespace VelmoraCore
