/*
 * Tests the mutex, its scoped lock, the condition variable and the guarded value built around
 * them, using real threads. Guarded values are reached through an accessor that keeps the lock as
 * long as it lives, or through a function run under the lock. Waiting gives up the lock and takes
 * it back before returning, and the mutex must keep track of its holder through that.
 */
#include "Foundation/Mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

using vistello::ConditionVariable;
using vistello::Guarded;
using vistello::Mutex;
using vistello::MutexLock;

using namespace std::chrono_literals;

namespace {

// Runs `body` on `threads` threads at once and joins them.
template <class Body> void onThreads(int threads, Body body)
{
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // The index is copied because the loop goes on changing it. The body can be shared by
        // reference, as all threads are joined before it goes away.
        running.emplace_back([&body, t] { body(t); });
    }
    for (auto& thread : running) {
        thread.join();
    }
}

} // namespace

TEST(Guarded, EveryPathToTheValueIsExclusive)
{
    // A read-modify-write that is not exclusive loses increments; the accessor and withLock must both lock.
    Guarded<std::vector<int>> counts(std::in_place, 2, 0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    onThreads(kThreads, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            // Neighbouring threads take different paths in the same round, so the two ways of
            // locking compete with each other too. Each round adds one to both counts, 4 * 2000 =
            // 8000 in the end.
            if ((i + t) % 2 == 0) {
                auto access = counts.lock();
                (*access)[0] = (*access)[0] + 1;
                access->at(1) = access->at(1) + 1;
            } else {
                counts.withLock([](std::vector<int>& v) {
                    v[0] = v[0] + 1;
                    v[1] = v[1] + 1;
                });
            }
        }
    });
    const auto& constCounts = counts;
    EXPECT_EQ(constCounts.withLock([](const std::vector<int>& v) { return v; }),
              (std::vector<int>{kThreads * kRounds, kThreads * kRounds}));
}

TEST(Guarded, AccessorHoldsTheLockUntilItGoes)
{
    Guarded<int> value(std::in_place, 1);
    std::atomic<bool> otherGotIn = false;
    std::thread other;
    {
        auto access = value.lock();
        other = std::thread([&] {
            value.withLock([](int& v) { v = 2; });
            otherGotIn = true;
        });
        // The other thread cannot reach the value while the accessor lives.
        std::this_thread::sleep_for(20ms);
        // A thread that starts late can only let this pass, never make it fail wrongly.
        EXPECT_FALSE(otherGotIn);
        EXPECT_EQ(*access, 1);
    }
    // The join must come after the accessor is gone, or both threads would wait for each other.
    other.join();
    EXPECT_EQ(*value.lock(), 2);
}

TEST(Guarded, WaitingLetsGoOfTheLockAndWakesOnTheCondition)
{
    // A producer/consumer queue: the consumer sleeps inside the accessor, the producer must get in.
    Guarded<std::deque<int>> queue;
    ConditionVariable changed;
    std::vector<int> taken;
    std::thread consumer([&] {
        while (taken.size() < 100) {
            auto access = queue.lock();
            // The condition is tested under the lock before sleeping, so a notification sent
            // earlier is not missed.
            access.wait(changed, [](const std::deque<int>& q) { return !q.empty(); });
            taken.push_back(access->front());
            access->pop_front();
        }
    });
    for (int i = 0; i < 100; ++i) {
        // The temporary accessor ends with this statement, so the lock is free again before the
        // consumer is woken.
        queue.lock()->push_back(i);
        changed.notifyAll();
    }
    consumer.join();
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(taken, expected);
}

TEST(Guarded, WaitUntilReportsAMissedCondition)
{
    Guarded<bool> flag(std::in_place, false);
    ConditionVariable changed;
    struct Row {
        const char* name;
        bool value;
        bool expected;
    };
    for (const Row& row : {Row{"still false at a passed deadline", false, false}, Row{"already true", true, true}}) {
        SCOPED_TRACE(row.name);
        *flag.lock() = row.value;
        auto access = flag.lock();
        // The deadline has already passed, so the result is simply what the condition says.
        EXPECT_EQ(access.waitUntil(changed, std::chrono::steady_clock::now() - 1s, [](bool v) { return v; }),
                  row.expected);
        // The lock is held again on return.
        EXPECT_EQ(*access, row.value);
    }
}

TEST(Mutex, KnowsItsHolderAcrossAWait)
{
    Mutex mutex;
    ConditionVariable changed;
    bool ready = false;
    // Starts as true so that only the other thread's own answer can make the test pass.
    std::atomic<bool> holderSeenByOther = true;
    MutexLock lock(mutex);
    EXPECT_TRUE(mutex.heldByThisThread());
    std::thread other([&] {
        holderSeenByOther = mutex.heldByThisThread();
        MutexLock otherLock(mutex); // only possible while the waiter sleeps
        ready = true;
        changed.notifyAll();
    });
    // The other thread can take the mutex only during this wait. Returning means it has let go
    // again, so the join below cannot block.
    changed.wait(mutex, [&]() VISTELLO_REQUIRES(mutex) { return ready; });
    EXPECT_TRUE(mutex.heldByThisThread());
    mutex.assertHeld();
    other.join();
    EXPECT_FALSE(holderSeenByOther);
    // Unlocked through the scoped lock, so that object knows it no longer holds the mutex while it
    // is locked by hand below.
    lock.unlock();
    EXPECT_FALSE(mutex.heldByThisThread());
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
    lock.lock();
    EXPECT_TRUE(mutex.heldByThisThread());
}

TEST(MutexDeathTest, AssertHeldStopsAPathEnteredWithoutTheLock)
{
    // Each death check runs its statement in a child process, so the held mutex and the sleeping
    // thread end with it.
    Mutex mutex;
    EXPECT_DEATH(mutex.assertHeld(), "needs its mutex held");
    // Held by another thread is not held by this one.
    EXPECT_DEATH(
        {
            std::atomic<bool> locked = false;
            std::thread([&] {
                mutex.lock();
                locked = true;
                // Keeps the mutex held well past the check.
                std::this_thread::sleep_for(1h);
            }).detach();
            while (!locked) {
                // Without this wait the check could run before the mutex is taken and would only
                // repeat the first case.
                std::this_thread::yield();
            }
            mutex.assertHeld();
        },
        "needs its mutex held");
}
