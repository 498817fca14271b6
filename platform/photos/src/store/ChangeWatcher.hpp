#pragma once

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/Mutex.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Wakes `check` soon after any process commits to the library in `folder`: it watches the folder (inotify)
// for writes to the database's write-ahead log and to the notification file that committers write after
// each commit, and calls `check` on its own thread. A write to the log can come just before the commit is
// visible, so a log write is checked again shortly after. A slow poll stays as a safety net for file
// systems without inotify events (network mounts) or writers that leave no trace in the folder; where the
// folder cannot be watched at all, the poll is the only way and runs every 200 ms.
//
// stop() wakes the thread through an eventfd and joins it (from any thread but its own); the destructor
// calls it. `check` must not throw.
class ChangeWatcher {
public:
    static constexpr const char* kNotificationFile = "library.changed";

    ChangeWatcher(const std::string& folder, std::function<void()> check);
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // Wakes the thread and joins it (detaches when called on it). Idempotent, and safe from two threads
    // at once: a library destroyed on its delivery thread while the process exits stops it from both.
    void stop();

    // Tells watchers in other processes that a commit happened (writes the notification file). Best
    // effort: a folder that cannot be written to leaves them to the log events and the slow poll.
    static void notifyCommit(const std::string& folder);

    static constexpr std::chrono::milliseconds kSafetyPoll{2000};
    static constexpr std::chrono::milliseconds kPollWithoutEvents{200}; // when the folder cannot be watched
    static constexpr std::chrono::milliseconds kRecheck{15};

private:
    void run();

    std::string folder_;
    std::function<void()> check_;
    vistello::FileDescriptor inotify_;
    vistello::FileDescriptor wake_;
    std::chrono::milliseconds poll_ = kSafetyPoll;
    vistello::Mutex stopMutex_;
    std::thread thread_ VISTELLO_GUARDED_BY(stopMutex_); // once started
};
