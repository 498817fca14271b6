#pragma once

#include "Foundation/Mutex.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Fotavia {

// A subscription made with PhotoLibraryManager::observeState. It lasts until cancel() or until the token
// is destroyed, whichever comes first; ending it from inside its own callback is allowed. Once it has
// ended, no call of the callback begins, and a call still running on another thread has returned.
// Tokens outlive their manager safely.
class StateObservationToken {
public:
    StateObservationToken() = default;
    explicit StateObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    StateObservationToken(StateObservationToken&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    StateObservationToken& operator=(StateObservationToken&& other) noexcept
    {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    StateObservationToken(const StateObservationToken&) = delete;
    StateObservationToken& operator=(const StateObservationToken&) = delete;
    ~StateObservationToken() { cancel(); }

    void cancel()
    {
        if (auto cancelling = std::exchange(cancel_, {})) {
            cancelling();
        }
    }
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

namespace detail {

// The manager's observers of its state. Calls of one callback never overlap on two threads (each has its
// own lock, held while it runs); on the thread that runs it, it may end its own subscription, and a write
// it makes calls it again inside that call. No lock of the manager is held meanwhile.
template <class State> class StateObservers {
public:
    using Callback = std::function<void(const State&)>;

    StateObservationToken add(Callback callback)
    {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        {
            MutexLock lock(list_->mutex);
            list_->entries.push_back(entry);
            list_->count.store(list_->entries.size());
        }
        std::weak_ptr<List> list = list_;
        std::weak_ptr<Entry> weakEntry = entry;
        return StateObservationToken([list, weakEntry] {
            auto ended = weakEntry.lock();
            if (!ended) {
                return;
            }
            if (ended->calling.heldByThisThread()) {
                // From inside the callback: this thread is the one calling it.
                ended->calling.assertHeld();
                ended->active = false;
            } else {
                // Waits for a call running on another thread.
                MutexLock calling(ended->calling);
                ended->active = false;
            }
            if (auto owner = list.lock()) {
                MutexLock lock(owner->mutex);
                std::erase(owner->entries, ended);
                owner->count.store(owner->entries.size());
            }
        });
    }

    // Whether a write needs to copy its value for anybody.
    bool any() const { return list_->count.load() > 0; }

    void notify(const State& state) const
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            MutexLock lock(list_->mutex);
            entries = list_->entries;
        }
        for (const auto& entry : entries) {
            if (entry->calling.heldByThisThread()) {
                // A write made by this callback itself: called again inside its own call.
                entry->calling.assertHeld();
                call(*entry, state);
            } else {
                MutexLock calling(entry->calling);
                call(*entry, state);
            }
        }
    }

private:
    struct Entry {
        Mutex calling;
        bool active VISTELLO_GUARDED_BY(calling) = true;
        Callback callback;
    };
    struct List {
        Mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries VISTELLO_GUARDED_BY(mutex);
        std::atomic<std::size_t> count{0};
    };

    static void call(Entry& entry, const State& state) VISTELLO_REQUIRES(entry.calling)
    {
        if (entry.active) {
            entry.callback(state);
        }
    }
    std::shared_ptr<List> list_ = std::make_shared<List>();
};

} // namespace detail
} // namespace Fotavia
