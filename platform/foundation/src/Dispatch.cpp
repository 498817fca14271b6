#include "Foundation/Dispatch.hpp"

#include "Foundation/PlatformShutdown.hpp"
#include "Foundation/RunLoop.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Static initialisation runs on the thread that starts the process.
const std::thread::id mainThreadId = std::this_thread::get_id();

// The background pool. Threads are started lazily and live until the platform shuts down
// (PlatformShutdown, stage globalQueue): then queued work is dropped, running work is waited for and the
// workers are joined, all before static objects are destroyed.
class Pool {
public:
    static Pool& shared()
    {
        static Pool* pool = new Pool(); // never destroyed: work may be submitted while the process exits
        return *pool;
    }

    void submit(std::function<void()> work)
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            lock.unlock();
            return; // dropped: the work is destroyed here, on the submitting thread
        }
        queue_.push_back(std::move(work));
        if (idle_ == 0 && workers_.size() < maxThreads_) {
            ++running_;
            workers_.emplace_back([this] { runWorker(); });
        }
        lock.unlock();
        ready_.notify_one();
    }

private:
    Pool() : maxThreads_(std::max(4u, std::thread::hardware_concurrency() * 4))
    {
        shutdown_ = PlatformShutdown::add(PlatformShutdown::Stage::globalQueue, [this] { stop(); });
    }

    void stop()
    {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped.swap(queue_);
        }
        ready_.notify_all();
        // Destroyed outside the lock: what they hold may submit more work, which is dropped too.
        dropped.clear();
        const unsigned self = onWorker ? 1 : 0;
        PlatformShutdown::waitUntil([&] {
            std::lock_guard lock(mutex_);
            return running_ == self;
        });
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) {
            if (worker.get_id() == std::this_thread::get_id()) {
                worker.detach(); // exit() was called from this worker's work
            } else {
                worker.join();
            }
        }
    }

    void runWorker()
    {
        PlatformShutdown::enterOwnThread();
        onWorker = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_) {
                break;
            }
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            work = nullptr; // what the work held goes now, not when the next work arrives
            lock.lock();
        }
        --running_;
        lock.unlock();
        PlatformShutdown::leaveOwnThread();
    }

    static thread_local bool onWorker;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    unsigned running_ = 0; // workers that have not left their loop
    unsigned idle_ = 0;
    bool stopping_ = false;
    const unsigned maxThreads_;
    std::shared_ptr<void> shutdown_;
};

thread_local bool Pool::onWorker = false;
}  // namespace

bool isMainThread()
{
    return std::this_thread::get_id() == mainThreadId;
}

DispatchQueue& DispatchQueue::main()
{
    static DispatchQueue queue(true);
    return queue;
}

DispatchQueue& DispatchQueue::global()
{
    static DispatchQueue queue(false);
    return queue;
}

void DispatchQueue::async(std::function<void()> work)
{
    if (isMain_) {
        RunLoop::main().post(std::move(work));
    } else {
        Pool::shared().submit(std::move(work));
    }
}

void DispatchQueue::sync(const std::function<void()>& work)
{
    if (isMain_ && isMainThread()) {
        work();
        return;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        void fire()
        {
            std::lock_guard lock(mutex);
            finished = true;
            changed.notify_all();
        }
    };
    // Held by the work alone: fires after the work has run, or when the work is destroyed without
    // running (the global queue drops work once the platform shuts down), so the caller never waits for
    // work that will not come.
    struct Signal {
        explicit Signal(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;
        ~Signal() { completion->fire(); }
        std::shared_ptr<Completion> completion;
    };
    auto completion = std::make_shared<Completion>();
    async([&work, signal = std::make_shared<Signal>(completion)] {
        work();
        signal->completion->fire();
    });
    std::unique_lock lock(completion->mutex);
    completion->changed.wait(lock, [&] { return completion->finished; });
}
