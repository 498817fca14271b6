#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Waiting in tests. Every wait has a deadline, which only keeps a broken run from hanging: a passing run
// never reaches it, so no test depends on how long anything takes.

inline constexpr std::chrono::milliseconds kTestDeadline = std::chrono::seconds(30);

// Polls `condition` until it holds or `timeout` passes; returns whether it held. For state that announces
// nothing (a file appearing, a cache filling); prefer a Collector where something calls back.
template <class F> bool waitUntil(F&& condition, std::chrono::milliseconds timeout = kTestDeadline)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1); // grows to 20 ms, so that a costly check does not hog a core
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

// What callbacks on other threads hand over, in arrival order, with waits for what has arrived.
template <class T> class Collector {
public:
    void add(T value)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        arrived_.notify_all();
    }

    // Waits until `enough(items)` holds or the deadline passes; returns the items either way.
    std::vector<T> waitUntil(const std::function<bool(const std::vector<T>&)>& enough,
                             std::chrono::milliseconds timeout = kTestDeadline)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return enough(items_); });
        return items_;
    }

    // Waits for at least `count` items; returns the items either way.
    std::vector<T> waitForCount(std::size_t count, std::chrono::milliseconds timeout = kTestDeadline)
    {
        return waitUntil([count](const std::vector<T>& items) { return items.size() >= count; }, timeout);
    }

    std::vector<T> items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }

    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<T> items_;
};
