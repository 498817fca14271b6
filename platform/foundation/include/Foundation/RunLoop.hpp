#pragma once

#include "Foundation/Mutex.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace vistello {

// The main run loop.
//
// There is one loop, owned by the main thread (the thread that started the process). Any thread may
// post work to it; only the main thread runs it. Running means: take posted work in the order it was
// posted and run it, fire due timers, then sleep until the next timer is due or work is posted (posting
// wakes the sleeper). Programs run it until their job is done; tests pump it until a condition holds or
// a deadline passes.
class RunLoop {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    static RunLoop& main();

    // Queues `work` to run on the main thread; safe from any thread.
    void post(std::function<void()> work);

    // A timer fires `action` on the main thread after `interval`, and again every `interval` when
    // `repeats`. The returned id cancels it; cancelling an unknown or fired id does nothing.
    TimerId addTimer(Clock::duration interval, bool repeats, std::function<void()> action);
    void cancelTimer(TimerId id);

    // Main thread only. Runs posted work and due timers, waiting at most `maxWait` for something to do.
    // Returns whether anything ran.
    bool runOnce(Clock::duration maxWait);
    // Main thread only. Runs until `done()` is true (checked after every step) or the deadline passes;
    // returns `done()`.
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline);
    bool runUntil(const std::function<bool()>& done, Clock::duration timeout)
    {
        return runUntil(done, Clock::now() + timeout);
    }
    // Main thread only. Runs whatever is ready now, without waiting.
    void drain();

    // Wakes a sleeping runOnce without posting work (for event sources polled by the loop's owner).
    void wake();

    // Called with the longest time the loop may sleep; a window polls its events here. Set once by the
    // one event source there is, on the main thread.
    void setIdleHook(std::function<void(Clock::duration)> hook);

private:
    RunLoop() = default;
    struct Timer {
        Clock::time_point due;
        Clock::duration interval;
        bool repeats;
        std::function<void()> action;
    };
    Mutex mutex_;
    ConditionVariable wakeup_;
    std::deque<std::function<void()>> work_ VISTELLO_GUARDED_BY(mutex_);
    std::map<TimerId, Timer> timers_ VISTELLO_GUARDED_BY(mutex_);
    TimerId nextTimer_ VISTELLO_GUARDED_BY(mutex_) = 1;
    bool woken_ VISTELLO_GUARDED_BY(mutex_) = false;
    std::function<void(Clock::duration)> idleHook_ VISTELLO_GUARDED_BY(mutex_);
};

} // namespace vistello
