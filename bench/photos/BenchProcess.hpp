/*
 * Lets a benchmark drive another program line by line and time how long a library change takes to
 * arrive. Child connects two pipes to the started process: send writes a line, and receive blocks
 * until one comes back. Waiter stamps each delivered change with nowNanos, so a caller can
 * subtract a stamp taken earlier. Failures in starting a child, sending to it or opening a library
 * go through fail as exceptions, which the program using these helpers has to catch.
 */
#pragma once

// What the photo benchmarks share: timing, child processes with pipes, a change observer that waits, and
// opening a library. Header-only: each benchmark is one program.

#include "Photos/Photos.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// On Linux the steady clock is shared by the whole machine, so stamps taken in two processes can
// be subtracted.
inline std::int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// For an even count this takes the upper middle value: 1, 2, 3, 4 gives 3. An empty list gives 0.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] inline void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// "10k", "1m": a library size as the tables name it.
inline std::string sizeName(std::size_t n)
{
    // Millions are tested first because they divide by 1000 too: 1000000 gives "1m", 1500000 gives
    // "1500k" and 1234 stays "1234".
    if (n % 1000000 == 0) {
        return std::to_string(n / 1000000) + "m";
    }
    if (n % 1000 == 0) {
        return std::to_string(n / 1000) + "k";
    }
    return std::to_string(n);
}

// A child process with a pipe to its standard input and one from its standard output.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        // Close-on-exec keeps these descriptors out of other children; a stray copy of a write end
        // would stop its reader from seeing the end of input. The dup2 copies at 0 and 1 don't
        // inherit the flag.
        if (pipe2(in, O_CLOEXEC) != 0) {
            fail("cannot make a pipe");
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            // The destructor doesn't run when the constructor throws, so the first pipe is closed
            // by hand.
            close(in[0]);
            close(in[1]);
            fail("cannot make a pipe");
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. If it kept out[1] open, receive could never see
        // the end of the output.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (spawned != 0) {
            pid_ = 0;
            close(toChild_);
            close(fromChild_);
            fail("cannot start " + argv[0] + ": " + std::strerror(spawned));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Closing the pipes comes first: a child reading its input until the end can then finish, and
    // waitpid collects it. Waiting first could leave both sides blocked.
    ~Child()
    {
        close(toChild_);
        close(fromChild_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    void send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            fail("a child process went away");
        }
    }
    // The next line, or nothing when the child closed its output.
    std::optional<std::string> receive()
    {
        std::string line;
        char c = 0;
        while (true) {
            // Reading one byte at a time takes nothing beyond the newline, so no leftover has to
            // be kept for the next call.
            const ssize_t n = read(fromChild_, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Text that wasn't ended by a newline is dropped here.
            if (n <= 0) {
                return std::nullopt;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }
    std::string receiveOrFail(const std::string& what)
    {
        auto line = receive();
        if (!line) {
            fail(what + " ended early (see its message above)");
        }
        return *line;
    }

private:
    pid_t pid_ = 0;
    int toChild_ = -1;
    int fromChild_ = -1;
};

// Collects the changes a library delivers and when each arrived.
class Waiter : public PHPhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override
    {
        std::lock_guard lock(mutex_);
        last_ = change;
        // Stamped under the same lock as the change and the count, so wait returns a matching
        // pair.
        lastAt_ = nowNanos();
        ++count_;
        cv_.notify_all();
    }
    // The change and when it arrived; null after 10 s without it.
    std::pair<std::shared_ptr<PHChange>, std::int64_t> wait(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The count is a total since the Waiter was made: after three changes wait(3) returns at
        // once and wait(4) blocks. The result is the latest change, which may be later than the
        // one asked for.
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; })) {
            return {nullptr, 0};
        }
        return {last_, lastAt_};
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<PHChange> last_;
    std::int64_t lastAt_ = 0;
    std::size_t count_ = 0;
};

inline std::shared_ptr<PHPhotoLibrary> openLibrary(const std::string& path)
{
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(path, false, error);
    if (!library) {
        fail(error ? error->localizedDescription() : "cannot open " + path);
    }
    return library;
}

inline std::string databasePath(const std::string& library)
{
    return (std::filesystem::path(library) / "library.sqlite").string();
}

} // namespace bench
