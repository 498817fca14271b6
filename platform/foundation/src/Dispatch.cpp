#include "Foundation/Dispatch.hpp"

#include "Foundation/Mutex.hpp"
#include "Foundation/PlatformShutdown.hpp"
#include "Foundation/RunLoop.hpp"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

using vistello::ConditionVariable;
using vistello::DispatchQueue;
using vistello::isMainThread;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::PlatformShutdown;
using vistello::RunLoop;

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
        MutexLock lock(mutex_);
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
        ready_.notifyOne();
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
            MutexLock lock(mutex_);
            stopping_ = true;
            dropped.swap(queue_);
        }
        ready_.notifyAll();
        // Destroyed outside the lock: what they hold may submit more work, which is dropped too.
        dropped.clear();
        const unsigned self = onWorker ? 1 : 0;
        PlatformShutdown::waitUntil([&] {
            MutexLock lock(mutex_);
            return running_ == self;
        });
        std::vector<std::thread> workers;
        {
            MutexLock lock(mutex_);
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
        MutexLock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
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

    Mutex mutex_;
    ConditionVariable ready_;
    std::deque<std::function<void()>> queue_ VISTELLO_GUARDED_BY(mutex_);
    std::vector<std::thread> workers_ VISTELLO_GUARDED_BY(mutex_);
    unsigned running_ VISTELLO_GUARDED_BY(mutex_) = 0; // workers that have not left their loop
    unsigned idle_ VISTELLO_GUARDED_BY(mutex_) = 0;
    bool stopping_ VISTELLO_GUARDED_BY(mutex_) = false;
    const unsigned maxThreads_;
    std::shared_ptr<void> shutdown_;
};

thread_local bool Pool::onWorker = false;
} // namespace

bool vistello::isMainThread()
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
        Mutex mutex;
        ConditionVariable changed;
        bool finished VISTELLO_GUARDED_BY(mutex) = false;
        void fire()
        {
            MutexLock lock(mutex);
            finished = true;
            changed.notifyAll();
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
    Completion& done = *completion;
    MutexLock lock(done.mutex);
    done.changed.wait(done.mutex, [&]() VISTELLO_REQUIRES(done.mutex) { return done.finished; });
}
