#pragma once

#include "Foundation/FatalError.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace vistello {

// Locks whose rules the compiler checks. Under clang, -Wthread-safety proves that a member marked
// VISTELLO_GUARDED_BY(m) is only touched with `m` held and that a function marked VISTELLO_REQUIRES(m)
// is only called with it held; under other compilers the macros expand to nothing and the types are
// plain locks. The macros carry a prefix because installed headers use them too.
//
// A lambda that touches guarded members is checked as a function of its own, holding nothing: give it
// the lock it runs under, `[&]() VISTELLO_REQUIRES(mutex_) { ... }`.

#if defined(__clang__)
#define VISTELLO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VISTELLO_THREAD_ANNOTATION(x)
#endif

#define VISTELLO_CAPABILITY(name) VISTELLO_THREAD_ANNOTATION(capability(name))
#define VISTELLO_SCOPED_CAPABILITY VISTELLO_THREAD_ANNOTATION(scoped_lockable)
#define VISTELLO_GUARDED_BY(m) VISTELLO_THREAD_ANNOTATION(guarded_by(m))
#define VISTELLO_PT_GUARDED_BY(m) VISTELLO_THREAD_ANNOTATION(pt_guarded_by(m))
#define VISTELLO_ACQUIRED_BEFORE(...) VISTELLO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VISTELLO_ACQUIRED_AFTER(...) VISTELLO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VISTELLO_REQUIRES(...) VISTELLO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VISTELLO_EXCLUDES(...) VISTELLO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VISTELLO_ACQUIRE(...) VISTELLO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VISTELLO_RELEASE(...) VISTELLO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VISTELLO_TRY_ACQUIRE(...) VISTELLO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VISTELLO_ASSERT_CAPABILITY(m) VISTELLO_THREAD_ANNOTATION(assert_capability(m))
#define VISTELLO_RETURN_CAPABILITY(m) VISTELLO_THREAD_ANNOTATION(lock_returned(m))
// Only where the rule cannot be stated to the analysis; say why next to it.
#define VISTELLO_NO_THREAD_SAFETY_ANALYSIS VISTELLO_THREAD_ANNOTATION(no_thread_safety_analysis)

class ConditionVariable;

// A non-recursive mutex that knows which thread holds it, so a path entered with the lock already held
// can say so (assertHeld) instead of locking again.
class VISTELLO_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() VISTELLO_ACQUIRE()
    {
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() VISTELLO_RELEASE()
    {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool tryLock() VISTELLO_TRY_ACQUIRE(true)
    {
        if (!mutex_.try_lock()) {
            return false;
        }
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }

    // Only the holder ever stores its own id, so this is exact for the calling thread.
    bool heldByThisThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Stops the program when the calling thread does not hold the mutex; afterwards the analysis knows it does.
    void assertHeld() const VISTELLO_ASSERT_CAPABILITY(this)
    {
        if (!heldByThisThread()) {
            fatalError("a path that needs its mutex held was entered without it");
        }
    }

private:
    friend class ConditionVariable;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

// Holds a Mutex for its scope; unlock()/lock() let go of it for a stretch in between.
class VISTELLO_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) VISTELLO_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() VISTELLO_RELEASE()
    {
        if (held_) {
            mutex_.unlock();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() VISTELLO_RELEASE()
    {
        mutex_.unlock();
        held_ = false;
    }
    void lock() VISTELLO_ACQUIRE()
    {
        mutex_.lock();
        held_ = true;
    }

private:
    Mutex& mutex_;
    bool held_ = true;
};

// Waits for a condition under a Mutex. The waiter holds the mutex before and after; in between it is
// released. A predicate reads guarded state, so annotate it: `[&]() VISTELLO_REQUIRES(m) { ... }`.
class ConditionVariable {
public:
    void notifyOne() noexcept { condition_.notify_one(); }
    void notifyAll() noexcept { condition_.notify_all(); }

    void wait(Mutex& mutex) VISTELLO_REQUIRES(mutex)
    {
        Adopted adopted(mutex);
        condition_.wait(adopted.lock);
    }
    // The predicate is called with `mutex` held, which the analysis cannot follow into a template
    // parameter: callers are checked, the body is not.
    template <class Predicate>
    void wait(Mutex& mutex, Predicate ready) VISTELLO_REQUIRES(mutex) VISTELLO_NO_THREAD_SAFETY_ANALYSIS
    {
        while (!ready()) {
            wait(mutex);
        }
    }
    // False when the deadline passed with the predicate still false.
    template <class Clock, class Duration, class Predicate>
    bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready)
        VISTELLO_REQUIRES(mutex) VISTELLO_NO_THREAD_SAFETY_ANALYSIS
    {
        while (!ready()) {
            bool timedOut = false;
            {
                Adopted adopted(mutex);
                timedOut = condition_.wait_until(adopted.lock, deadline) == std::cv_status::timeout;
            }
            if (timedOut) {
                return ready();
            }
        }
        return true;
    }
    template <class Rep, class Period, class Predicate>
    bool waitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout, Predicate ready)
        VISTELLO_REQUIRES(mutex)
    {
        return waitUntil(mutex, std::chrono::steady_clock::now() + timeout, std::move(ready));
    }

private:
    // Lends the held mutex to the standard condition variable for one wait and takes it back after,
    // keeping the owner right while the waiter sleeps.
    struct Adopted {
        explicit Adopted(Mutex& mutex) : owner(mutex), lock(mutex.mutex_, std::adopt_lock)
        {
            owner.owner_.store(std::thread::id(), std::memory_order_relaxed);
        }
        ~Adopted()
        {
            owner.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
            lock.release();
        }
        Adopted(const Adopted&) = delete;
        Adopted& operator=(const Adopted&) = delete;
        Mutex& owner;
        std::unique_lock<std::mutex> lock;
    };
    std::condition_variable condition_;
};

// A value reachable only with its mutex held: through the accessor lock() returns, or inside withLock.
//
//     Guarded<std::vector<int>> numbers;
//     numbers.lock()->push_back(1);
//     auto n = numbers.withLock([](const auto& v) { return v.size(); });
template <class T> class Guarded {
public:
    // The value for the accessor's lifetime; the accessor can also wait on a condition variable.
    template <class Value> class Access {
    public:
        Value& operator*() const { return value_; }
        Value* operator->() const { return &value_; }

        // Waits until `ready(value)` holds; the lock is let go while waiting. (The accessor holds the
        // mutex for its whole life, which the analysis does not track across member functions.)
        template <class Predicate>
        void wait(ConditionVariable& condition, Predicate ready) VISTELLO_NO_THREAD_SAFETY_ANALYSIS
        {
            condition.wait(mutex_, [&] { return ready(value_); });
        }
        // False when the deadline passed with `ready(value)` still false.
        template <class Clock, class Duration, class Predicate>
        bool waitUntil(ConditionVariable& condition, const std::chrono::time_point<Clock, Duration>& deadline,
                       Predicate ready) VISTELLO_NO_THREAD_SAFETY_ANALYSIS
        {
            return condition.waitUntil(mutex_, deadline, [&] { return ready(value_); });
        }

        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        friend class Guarded;
        Access(Mutex& mutex, Value& value) : lock_(mutex), mutex_(mutex), value_(value) {}
        MutexLock lock_;
        Mutex& mutex_;
        Value& value_;
    };

    Guarded() = default;
    template <class... Args> explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Access<T> lock() { return Access<T>(mutex_, value_); }
    Access<const T> lock() const { return Access<const T>(mutex_, value_); }

    template <class Function> decltype(auto) withLock(Function&& function)
    {
        MutexLock lock(mutex_);
        return std::forward<Function>(function)(value_);
    }
    template <class Function> decltype(auto) withLock(Function&& function) const
    {
        MutexLock lock(mutex_);
        return std::forward<Function>(function)(std::as_const(value_));
    }

private:
    mutable Mutex mutex_;
    T value_{};
};

} // namespace vistello
