#include "Foundation/PlatformShutdown.hpp"

#include "Foundation/Dispatch.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/RunLoop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

using vistello::isMainThread;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::PlatformShutdown;
using vistello::RunLoop;

namespace {

struct Entry {
    PlatformShutdown::Stage stage;
    std::uint64_t id;
    std::function<void()> stop;
};

struct Registry {
    Mutex mutex;
    std::vector<Entry> entries VISTELLO_GUARDED_BY(mutex);
    std::uint64_t nextId VISTELLO_GUARDED_BY(mutex) = 1;
    std::atomic<bool> started{false};
};

Registry& registry()
{
    static Registry* shared = new Registry(); // never destroyed: it is what runs while the process exits
    return *shared;
}

void runAtExit()
{
    PlatformShutdown::run();
}

// A thread's end as C++ sees it: on the thread that calls exit(), thread-local destructors run before
// any static destructor. A guard that was not told the thread ends normally therefore marks exit().
struct ThreadGuard {
    bool armed = false;
    ~ThreadGuard()
    {
        if (armed) {
            PlatformShutdown::run();
        }
    }
};
thread_local ThreadGuard guard;

// Armed while the library loads, on the thread that loads it: the main thread of a program linked
// against it. Returning from main calls exit() there.
const bool mainThreadGuardArmed = [] {
    guard.armed = true;
    return true;
}();

} // namespace

std::shared_ptr<void> PlatformShutdown::add(Stage stage, std::function<void()> stop)
{
    auto& shared = registry();
    if (shared.started.load()) {
        // Too late to run with the others: stopped at once, so nothing of it outlives the shutdown.
        if (stop) {
            stop();
        }
        return std::shared_ptr<void>(nullptr, [](void*) {});
    }
    std::uint64_t id = 0;
    {
        MutexLock lock(shared.mutex);
        id = shared.nextId++;
        shared.entries.push_back({stage, id, std::move(stop)});
    }
    // For exit() on a thread that is none of ours. Registered after whatever the caller has set up, so
    // it runs before that is destroyed; run() is once only, so the repeats cost nothing.
    std::atexit(runAtExit);
    return std::shared_ptr<void>(nullptr, [id](void*) {
        auto& owner = registry();
        MutexLock lock(owner.mutex);
        std::erase_if(owner.entries, [id](const Entry& entry) { return entry.id == id; });
    });
}

void PlatformShutdown::run()
{
    auto& shared = registry();
    if (shared.started.exchange(true)) {
        return;
    }
    for (auto stage : {Stage::changeDelivery, Stage::globalQueue}) {
        std::vector<std::function<void()>> stops;
        {
            MutexLock lock(shared.mutex);
            for (const auto& entry : shared.entries) {
                if (entry.stage == stage && entry.stop) {
                    stops.push_back(entry.stop);
                }
            }
        }
        for (const auto& stop : stops) {
            stop();
        }
    }
}

bool PlatformShutdown::hasStarted()
{
    return registry().started.load();
}

void PlatformShutdown::waitUntil(const std::function<bool()>& done)
{
    while (!done()) {
        if (isMainThread()) {
            RunLoop::main().runOnce(std::chrono::milliseconds(2));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void PlatformShutdown::enterOwnThread()
{
    guard.armed = true;
}

void PlatformShutdown::leaveOwnThread()
{
    guard.armed = false;
}
