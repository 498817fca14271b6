/*
 * Turns folder events and deadlines into calls of check_ on one background thread. The constructor
 * settles the descriptors and the poll interval before it starts run(), which sleeps in poll()
 * until an event, a deadline or a wake-up from stop(). Events drained in one round lead to a
 * single call. notifyCommit() is the sending side and needs no watcher object.
 */
#include "ChangeWatcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

using vistello::FileDescriptor;
using vistello::MutexLock;

namespace {

constexpr const char* kLogFile = "library.sqlite-wal";

} // namespace

ChangeWatcher::ChangeWatcher(const std::string& folder, std::function<void()> check)
    : folder_(folder), check_(std::move(check))
{
    wake_ = FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    inotify_ = FileDescriptor(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (inotify_ && inotify_add_watch(inotify_.get(), folder.c_str(),
                                      IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_MOVED_TO) < 0) {
        // Dropping the descriptor makes a failed watch look like a failed inotify_init1, so one
        // test below covers both.
        inotify_.reset();
    }
    if (!inotify_) {
        poll_ = kPollWithoutEvents; // no events here: the poll alone notices other processes
    }
    // Started last, because run() reads poll_ and both descriptors without a lock.
    thread_ = std::thread([this] { run(); });
}

ChangeWatcher::~ChangeWatcher()
{
    stop();
}

void ChangeWatcher::stop()
{
    MutexLock lock(stopMutex_);
    if (!thread_.joinable()) {
        return;
    }
    if (wake_) {
        const std::uint64_t one = 1;
        // run() never reads the counter back, so wake_ stays readable and a stop that comes before
        // the thread reaches poll() is not lost.
        [[maybe_unused]] auto n = write(wake_.get(), &one, sizeof one);
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void ChangeWatcher::run()
{
    using Clock = std::chrono::steady_clock;
    auto nextPoll = Clock::now() + poll_;
    // max() means that no recheck is pending, so the min() below picks nextPoll.
    Clock::time_point recheck = Clock::time_point::max();
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (true) {
        const auto now = Clock::now();
        const auto due = std::min(nextPoll, recheck);
        // The cast drops fractions: with 14.6 ms left it gives 14, and the added 1 makes 15, so
        // poll() does not time out just before the deadline and spin.
        const auto wait = due <= now ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        std::array<pollfd, 2> fds{};
        fds[0] = {wake_.get(), POLLIN, 0};
        // poll() ignores a negative descriptor and leaves its revents at 0.
        fds[1] = {inotify_ ? inotify_.get() : -1, POLLIN, 0};
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (!wake_ || (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            return; // stop() asked
        }
        bool committed = false;
        bool logWritten = false;
        if ((fds[1].revents & POLLIN) != 0) {
            while (true) {
                const ssize_t n = read(inotify_.get(), buffer.data(), buffer.size());
                if (n <= 0) {
                    break;
                }
                for (ssize_t at = 0; at < n;) {
                    auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                    // Events about the folder itself carry no name.
                    if (event->len > 0) {
                        if (std::strcmp(event->name, kNotificationFile) == 0) {
                            committed = true;
                        } else if (std::strcmp(event->name, kLogFile) == 0) {
                            logWritten = true;
                        }
                    }
                    // len counts the name's null padding: "library.changed" takes 16 bytes, so the
                    // step is 16 + 16 = 32.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
        const auto after = Clock::now();
        if (committed || logWritten || after >= nextPoll || after >= recheck) {
            check_();
            nextPoll = Clock::now() + poll_;
            // Counted from the end of check_(), so a slow check does not use up the delay. A round
            // without a log write clears the recheck.
            recheck = logWritten ? Clock::now() + kRecheck : Clock::time_point::max();
        }
    }
}

void ChangeWatcher::notifyCommit(const std::string& folder)
{
    const auto path = std::filesystem::path(folder) / kNotificationFile;
    FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd) {
        const char mark = '\n';
        // Writing at offset 0 raises a modify event each time without making the file grow.
        [[maybe_unused]] auto n = pwrite(fd.get(), &mark, 1, 0);
    }
}
