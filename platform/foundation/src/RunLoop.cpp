/*
 * Runs posted work and due timers on the main thread, while other threads may post, add or cancel
 * timers and wake it. The queue, the timers, the wake flag and the idle hook share one mutex.
 * runOnce does a single pass, and runUntil and drain repeat it.
 */
#include "Foundation/RunLoop.hpp"

#include "Foundation/Dispatch.hpp"
#include "Foundation/FatalError.hpp"

#include <vector>

using vistello::fatalError;
using vistello::isMainThread;
using vistello::MutexLock;
using vistello::RunLoop;

RunLoop& RunLoop::main()
{
    // Never destroyed: background threads may still post to it or wake it while the process exits.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

void RunLoop::post(std::function<void()> work)
{
    {
        MutexLock lock(mutex_);
        work_.push_back(std::move(work));
    }
    wakeup_.notifyAll();
}

RunLoop::TimerId RunLoop::addTimer(Clock::duration interval, bool repeats, std::function<void()> action)
{
    TimerId id;
    {
        MutexLock lock(mutex_);
        id = nextTimer_++;
        timers_.emplace(id, Timer{Clock::now() + interval, interval, repeats, std::move(action)});
    }
    wakeup_.notifyAll();
    return id;
}

// An unknown id is ignored. An action that runOnce has already copied out for its current pass
// still runs.
void RunLoop::cancelTimer(TimerId id)
{
    MutexLock lock(mutex_);
    timers_.erase(id);
}

void RunLoop::wake()
{
    {
        MutexLock lock(mutex_);
        // The flag makes a wake count even when it arrives before runOnce starts to wait.
        woken_ = true;
    }
    wakeup_.notifyAll();
}

void RunLoop::setIdleHook(std::function<void(Clock::duration)> hook)
{
    MutexLock lock(mutex_);
    idleHook_ = std::move(hook);
}

bool RunLoop::runOnce(Clock::duration maxWait)
{
    if (!isMainThread()) {
        fatalError("RunLoop::runOnce called off the main thread");
    }
    std::deque<std::function<void()>> ready;
    std::vector<std::function<void()>> fired;
    std::function<void(Clock::duration)> hook;
    {
        MutexLock lock(mutex_);
        auto nextDue = [&]() VISTELLO_REQUIRES(mutex_) {
            Clock::time_point due = Clock::time_point::max();
            for (const auto& [id, t] : timers_) {
                due = std::min(due, t.due);
            }
            return due;
        };
        const auto limit = Clock::now() + maxWait;
        if (work_.empty() && !woken_ && idleHook_) {
            // An event source waits for us; give it the time we would sleep.
            hook = idleHook_;
            // The hook gets the shorter of the two waits: with maxWait at 50 ms and a timer due in
            // 20 ms, about 20 ms. The lock is released meanwhile, so the hook and other threads
            // can post.
            const auto until = std::min(limit, nextDue());
            lock.unlock();
            hook(std::max(Clock::duration::zero(), until - Clock::now()));
            lock.lock();
        } else if (work_.empty() && !woken_) {
            wakeup_.waitUntil(mutex_, std::min(limit, nextDue()), [&]() VISTELLO_REQUIRES(mutex_) {
                return !work_.empty() || woken_ || nextDue() <= Clock::now();
            });
        }
        woken_ = false;
        // Taking the whole queue means that work posted by these callbacks waits for the next
        // pass.
        ready.swap(work_);
        const auto now = Clock::now();
        std::vector<TimerId> done;
        for (auto& [id, t] : timers_) {
            if (t.due <= now) {
                fired.push_back(t.action);
                if (t.repeats) {
                    // Counted from now, so missed periods are not made up: due at 100 with
                    // interval 10 and reached at 135, it fires once and is next due at 145.
                    t.due = now + t.interval;
                } else {
                    done.push_back(id);
                }
            }
        }
        // Erased after the loop, because erasing inside it would invalidate its iterator.
        for (TimerId id : done) {
            timers_.erase(id);
        }
    }
    // The lock is gone by now, so callbacks may post work or change timers without deadlock.
    for (auto& w : ready) {
        w();
    }
    for (auto& f : fired) {
        f();
    }
    return !ready.empty() || !fired.empty();
}

bool RunLoop::runUntil(const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return done();
        }
        // Waits at most 50 ms at a time, so done is asked again even if its condition changes
        // without a wake.
        runOnce(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return true;
}

void RunLoop::drain()
{
    while (runOnce(Clock::duration::zero())) {
    }
}
