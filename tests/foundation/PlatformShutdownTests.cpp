#include "Foundation/Dispatch.hpp"
#include "Foundation/PlatformShutdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using vistello::DispatchQueue;
using vistello::PlatformShutdown;

namespace {

// exit() on the main thread while global-queue work runs: the work finishes before the process goes,
// work that needs the main thread still gets it, and work handed to the stopped queue is dropped without
// leaving a synchronous caller waiting. Each line is printed by the work itself, in this order.
TEST(PlatformShutdownDeathTest, ExitWaitsForRunningWorkAndKeepsTheMainThreadServing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> started{false};
            DispatchQueue::global().async([] {
                started = true;
                while (!PlatformShutdown::hasStarted()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                DispatchQueue::main().sync([] { std::fputs("main-thread work ran\n", stderr); });
                DispatchQueue::global().sync([] { std::fputs("dropped work ran\n", stderr); });
                std::fputs("sync to the stopped queue returned\n", stderr);
            });
            while (!started) {
                std::this_thread::yield();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^main-thread work ran\nsync to the stopped queue returned\n$");
}

// exit() from inside global-queue work: the shutdown runs on that worker without waiting for itself.
TEST(PlatformShutdownDeathTest, ExitFromAWorkerDoesNotWaitForItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DispatchQueue::global().async([] {
                std::fputs("exiting from a worker\n", stderr);
                std::exit(3);
            });
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        },
        ::testing::ExitedWithCode(3), "exiting from a worker");
}

} // namespace
