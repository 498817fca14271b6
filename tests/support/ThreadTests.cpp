/*
 * Checks VelmoraCore::mainThread from both sides. Called on the main thread it runs the work
 * inline and returns its result; called from another thread it hands the work over and blocks
 * until the main run loop has run it.
 */
#include "Foundation/RunLoop.hpp"
#include "VelmoraCore/Thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using vistello::isMainThread;
using vistello::RunLoop;

using namespace std::chrono_literals;

namespace {

TEST(MainThread, RunsInlineOnTheMainThreadAlsoWhenNested)
{
    ASSERT_TRUE(isMainThread());
    std::string order;
    VelmoraCore::mainThread([&] {
        order += "outer ";
        VelmoraCore::mainThread([&] { order += "inner "; });
        order += "end";
    });
    // Inline: done without the main run loop having run at all.
    EXPECT_EQ(order, "outer inner end");
    EXPECT_EQ(VelmoraCore::mainThread([] { return 42; }), 42);
}

TEST(MainThread, HandsWorkFromAnotherThreadToTheMainThreadAndWaits)
{
    std::atomic<bool> ranOnMain = false;
    std::atomic<bool> returnedAfterWork = false;
    auto result = std::async(std::launch::async, [&] {
        VelmoraCore::mainThread([&] { ranOnMain = isMainThread(); });
        // Read straight after the call: it is true only if the call waited for the work.
        returnedAfterWork = ranOnMain.load();
        return VelmoraCore::mainThread([] { return std::string(isMainThread() ? "main" : "other"); });
    });
    // The worker is blocked until this thread turns its run loop, so calling get() first would
    // deadlock. The zero wait just polls.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(result.get(), "main");
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(returnedAfterWork);
}

} // namespace
