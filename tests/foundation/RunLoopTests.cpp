/*
 * Checks the main run loop and the two dispatch queues built for main-thread and background work.
 * The test body runs on the main thread and has to turn the loop itself through runUntil, since
 * posted work, timers and sync calls from other threads make progress only while it does. The
 * five-second limits keep a lost wake-up from hanging the run.
 */
#include "Foundation/Dispatch.hpp"
#include "Foundation/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using vistello::DispatchQueue;
using vistello::isMainThread;
using vistello::RunLoop;

using namespace std::chrono_literals;

TEST(RunLoop, RunsPostedWorkInOrderOnTheMainThread)
{
    ASSERT_TRUE(isMainThread());
    std::vector<int> order;
    std::atomic<bool> wrongThread = false;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            RunLoop::main().post([&, i] {
                wrongThread = wrongThread || !isMainThread();
                order.push_back(i);
            });
        }
    });
    // The poster is finished before the loop turns, so all three items are already waiting and
    // their order is settled.
    poster.join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 3; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(wrongThread);
}

TEST(RunLoop, TimersFireAndCancel)
{
    int fired = 0, cancelled = 0;
    auto repeating = RunLoop::main().addTimer(1ms, true, [&] { ++fired; });
    auto once = RunLoop::main().addTimer(1ms, false, [&] { ++cancelled; });
    RunLoop::main().cancelTimer(once);
    // Three firings of the repeating timer give the cancelled one, due after the same millisecond,
    // ample chance to show itself if cancelling had failed.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fired >= 3; }, 5s));
    RunLoop::main().cancelTimer(repeating);
    EXPECT_EQ(cancelled, 0);
}

TEST(DispatchQueue, SyncToMainFromAnotherThreadWaitsForTheWork)
{
    std::atomic<bool> done = false;
    int value = 0;
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        DispatchQueue::main().sync([&] { value = isMainThread() ? 42 : -1; });
        EXPECT_EQ(value, 42);
        done = true;
    });
    // The loop must run before the join: the worker is blocked until the main thread does its
    // work, so joining first would leave each waiting for the other.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 5s));
    worker.join();

    bool ranInline = false;
    // Called on the main thread itself, sync has to run the work at once; queueing it and waiting
    // would block the only thread able to run it.
    DispatchQueue::main().sync([&] { ranInline = true; });
    EXPECT_TRUE(ranInline);
}

TEST(DispatchQueue, GlobalRunsOffTheMainThread)
{
    std::atomic<int> ran = 0;
    std::atomic<bool> onMain = false;
    for (int i = 0; i < 8; ++i) {
        DispatchQueue::global().async([&] {
            // Set before the counter goes up, so once eight are counted the flag covers all of
            // them.
            onMain = onMain || isMainThread();
            ++ran;
        });
    }
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return ran == 8; }, 5s));
    EXPECT_FALSE(onMain);
}
