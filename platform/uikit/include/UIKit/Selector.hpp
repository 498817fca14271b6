#pragma once

#include <Foundation/NSObject.hpp>
#include <functional>
#include <string>

namespace vistello {

// An action message: a name (what makes two selectors equal) and the way to deliver it to a target of
// the class that declared it. Delivering to a target of another class does nothing.
class Selector {
public:
    Selector() = default;

    // The selector `name` implemented by `method` of `Target` (a member taking the sender).
    template <class Target> static Selector make(std::string name, void (Target::*method)(NSObject* sender))
    {
        Selector selector;
        selector.name_ = std::move(name);
        selector.invoke_ = [method](NSObject& target, NSObject* sender) {
            if (auto* typed = dynamic_cast<Target*>(&target)) {
                (typed->*method)(sender);
            }
        };
        return selector;
    }

    const std::string& name() const { return name_; }
    explicit operator bool() const { return static_cast<bool>(invoke_); }
    void send(NSObject& target, NSObject* sender) const
    {
        if (invoke_) {
            invoke_(target, sender);
        }
    }

    bool operator==(const Selector& other) const { return name_ == other.name_; }

private:
    std::string name_;
    std::function<void(NSObject&, NSObject*)> invoke_;
};

} // namespace vistello
