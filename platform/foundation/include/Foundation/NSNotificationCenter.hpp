#pragma once

#include "Foundation/Mutex.hpp"
#include "Foundation/NSObject.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One delivered notification: its name and the optional object it concerns.
struct NSNotification {
    std::string name;
    std::shared_ptr<NSObject> object;
};

// Delivers named notifications to the observers registered in this process.
//
// Posting is synchronous: every observer registered for the name (or for all names) is called on the
// posting thread, in registration order, before postNotificationName returns. Any thread may add,
// remove and post. An observer may remove itself or others, or add observers, while a notification is
// being delivered; an observer removed before its turn is not called, one added during a delivery first
// hears the next post. Observers are called without any lock held.
class NSNotificationCenter final : public NSObject {
public:
    using Block = std::function<void(const NSNotification&)>;

    // Registration handle: destroying the last reference to it (or removeObserver) unregisters.
    class ObserverToken {
    public:
        ~ObserverToken();
        ObserverToken(const ObserverToken&) = delete;
        ObserverToken& operator=(const ObserverToken&) = delete;

    private:
        friend class NSNotificationCenter;
        ObserverToken(std::weak_ptr<NSNotificationCenter> center, std::uint64_t id)
            : center_(std::move(center)), id_(id)
        {
        }
        std::weak_ptr<NSNotificationCenter> center_;
        std::uint64_t id_;
    };

    static std::shared_ptr<NSNotificationCenter> defaultCenter();
    static std::shared_ptr<NSNotificationCenter> make()
    {
        return std::shared_ptr<NSNotificationCenter>(new NSNotificationCenter());
    }

    // `name` none: every notification. Keep the token for as long as the observer should hear.
    [[nodiscard]] std::shared_ptr<ObserverToken> addObserverForName(std::optional<std::string> name, Block block);
    // After this returns no new delivery to the observer starts (one already running on another thread
    // may still finish).
    void removeObserver(const std::shared_ptr<ObserverToken>& token);

    void postNotificationName(const std::string& name, std::shared_ptr<NSObject> object = nullptr);

    std::string className() const override { return "NSNotificationCenter"; }

private:
    NSNotificationCenter() = default;
    struct Entry;
    void remove(std::uint64_t id);

    vistello::Mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_ VISTELLO_GUARDED_BY(mutex_);
    std::uint64_t nextId_ VISTELLO_GUARDED_BY(mutex_) = 1;
};
