#pragma once

#include <functional>
#include <memory>

namespace vistello {

// The platform's orderly end. Its threads (the global queue's workers, each photo library's change
// delivery) run host code, and host code reaches static objects; so they are stopped, in a fixed order,
// before any static object is destroyed:
//
//   1. changeDelivery: every library stops delivering; a delivery already under way runs to its end
//      (an observer released there is destroyed there, while everything it reaches still exists);
//      changes not yet delivered are dropped.
//   2. globalQueue: work not yet started is dropped (destroyed, not run), work already running is waited
//      for, and the workers end. Work submitted from then on is dropped at once.
//
// When: at the start of exit() (returning from main included), from the destructor of a thread-local
// object of the main thread; C++ runs those before any static destructor or atexit function. exit()
// called on one of the platform's own threads runs it there (that thread is not waited for); on any
// other thread an atexit function registered with each stop is the fallback. It runs once; later calls
// return at once (exit() itself may be called once per process: two threads calling it at the same
// time is undefined behaviour). While it waits on the main thread it keeps running the main run loop,
// so work that waits for the main thread still finishes. A host thread of its own that still runs
// while the process exits is the host's to stop.
class PlatformShutdown {
public:
    enum class Stage { changeDelivery, globalQueue };

    // `stop` ends what it stands for and returns once those threads no longer run host code; it is
    // called at most once, from the shutdown. The registration lasts while the returned token is held.
    [[nodiscard]] static std::shared_ptr<void> add(Stage stage, std::function<void()> stop);

    // Runs the stages now, in order (once per process).
    static void run();
    static bool hasStarted();

    // Waits until `done()` holds: on the main thread it keeps running the main run loop meanwhile, on
    // others it checks in short steps. For stop functions.
    static void waitUntil(const std::function<bool()>& done);

    // For the platform's own threads: call enterOwnThread() first thing in the thread's function and
    // leaveOwnThread() just before it returns, so that exit() called on the thread runs the shutdown
    // there. A thread that has entered counts as "this thread" for stop functions, which never wait for
    // the thread they run on.
    static void enterOwnThread();
    static void leaveOwnThread();
};

} // namespace vistello
