/*
 * Delivers named notifications synchronously, on the posting thread, to blocks in the order they
 * were registered. Registration returns a token whose destruction removes the observer, so the
 * caller must keep it. Posting copies the matching entries under the mutex and runs the blocks
 * after releasing it, which lets a block post, add or remove observers.
 */
#include "Foundation/NSNotificationCenter.hpp"

#include <algorithm>
#include <atomic>

using vistello::MutexLock;
using vistello::weakFrom;

struct NSNotificationCenter::Entry {
    std::uint64_t id;
    std::optional<std::string> name;
    Block block;
    // Atomic because posting reads it without the mutex.
    std::atomic<bool> active{true};
};

NSNotificationCenter::ObserverToken::~ObserverToken()
{
    // The token holds the center weakly, so one that outlives it does nothing here.
    if (auto center = center_.lock()) {
        center->remove(id_);
    }
}

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter()
{
    // Never destroyed, so that work still running at exit may post.
    static const auto* center = new std::shared_ptr<NSNotificationCenter>(make());
    return *center;
}

std::shared_ptr<NSNotificationCenter::ObserverToken>
NSNotificationCenter::addObserverForName(std::optional<std::string> name, Block block)
{
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->block = std::move(block);
    MutexLock lock(mutex_);
    entry->id = nextId_++;
    entries_.push_back(entry);
    return std::shared_ptr<ObserverToken>(new ObserverToken(weakFrom(this), entry->id));
}

void NSNotificationCenter::removeObserver(const std::shared_ptr<ObserverToken>& token)
{
    if (token) {
        remove(token->id_);
    }
}

void NSNotificationCenter::remove(std::uint64_t id)
{
    std::shared_ptr<Entry> removed; // released after the lock: the block's captures may post or remove
    MutexLock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->id == id; });
    if (it != entries_.end()) {
        (*it)->active = false;
        removed = std::move(*it);
        entries_.erase(it);
    }
}

void NSNotificationCenter::postNotificationName(const std::string& name, std::shared_ptr<NSObject> object)
{
    std::vector<std::shared_ptr<Entry>> targets;
    {
        MutexLock lock(mutex_);
        for (const auto& entry : entries_) {
            // An entry without a name receives every notification.
            if (!entry->name || *entry->name == name) {
                targets.push_back(entry);
            }
        }
    }
    const NSNotification notification{name, std::move(object)};
    for (const auto& entry : targets) {
        // Skips an observer removed since the copy was made, for instance by an earlier block. A
        // removal on another thread does not wait for a block already running.
        if (entry->active) {
            entry->block(notification);
        }
    }
}
