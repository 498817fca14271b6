#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Foundation/Mutex.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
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

// The manager's observers of its state, and the values waiting for them.
//
// A write queues its value while it still holds the state lock, so the queue is in the order the writes
// were made; deliver() then hands the queue to the callbacks with no lock of the manager held. One thread
// delivers at a time: a thread that finds another delivering leaves its values to that one and returns,
// so a callback that waits for another thread (say, the main thread) never blocks that thread's own
// writes, and calls of callbacks never overlap. A write made from inside a callback reaches the callbacks
// after the current call has returned, never nested in it. When writes outpace the callbacks, the oldest
// waiting values are dropped; the newest is never dropped, so the last value delivered is always the
// state's last write.
template <class State> class StateObservers {
public:
    using Callback = std::function<void(const State&)>;

    StateObservationToken add(Callback callback)
    {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        {
            vistello::MutexLock lock(list_->mutex);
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
                vistello::MutexLock calling(ended->calling);
                ended->active = false;
            }
            if (auto owner = list.lock()) {
                vistello::MutexLock lock(owner->mutex);
                std::erase(owner->entries, ended);
                owner->count.store(owner->entries.size());
            }
        });
    }

    // Whether a write needs to copy its value for anybody.
    bool any() const { return list_->count.load() > 0; }

    // Queues a written value; called while the writer holds the state lock, which fixes the order.
    void enqueue(State value) const
    {
        Delivery& d = *delivery_;
        vistello::MutexLock lock(d.mutex);
        if (d.pending.size() >= kMostPending) {
            d.pending.pop_front();
        }
        d.pending.push_back(std::move(value));
    }

    // Calls the callbacks with every queued value, in order, unless a thread is delivering already (it
    // takes these values too before it stops). Call it with no lock of the manager held.
    void deliver() const
    {
        // Held here, so a callback may end the manager and with it this object.
        const auto delivery = delivery_;
        const auto list = list_;
        Delivery& d = *delivery;
        {
            vistello::MutexLock lock(d.mutex);
            if (d.delivering || d.pending.empty()) {
                return;
            }
            d.delivering = true;
        }
        // Whatever a callback does, the next writer must be able to deliver.
        struct Release {
            Delivery& d;
            ~Release()
            {
                vistello::MutexLock lock(d.mutex);
                d.delivering = false;
            }
        } release{d};
        for (;;) {
            std::optional<State> value;
            {
                vistello::MutexLock lock(d.mutex);
                if (d.pending.empty()) {
                    return;
                }
                value.emplace(std::move(d.pending.front()));
                d.pending.pop_front();
            }
            std::vector<std::shared_ptr<Entry>> entries;
            {
                vistello::MutexLock lock(list->mutex);
                entries = list->entries;
            }
            for (const auto& entry : entries) {
                vistello::MutexLock calling(entry->calling);
                if (entry->active) {
                    entry->callback(*value);
                }
            }
        }
    }

private:
    // Values a slow callback may leave waiting before the oldest are dropped.
    static constexpr std::size_t kMostPending = 64;

    struct Entry {
        vistello::Mutex calling;
        bool active VISTELLO_GUARDED_BY(calling) = true;
        Callback callback;
    };
    struct List {
        vistello::Mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries VISTELLO_GUARDED_BY(mutex);
        std::atomic<std::size_t> count{0};
    };
    struct Delivery {
        vistello::Mutex mutex;
        std::deque<State> pending VISTELLO_GUARDED_BY(mutex);
        bool delivering VISTELLO_GUARDED_BY(mutex) = false;
    };

    std::shared_ptr<List> list_ = std::make_shared<List>();
    std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
};

} // namespace detail
} // namespace Fotavia
