#include "Foundation/Dispatch.hpp"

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

// The background pool. Threads are started lazily and detached: they live as long as the process, as
// the platform's global queues do.
class Pool {
public:
    static Pool& shared()
    {
        static Pool* pool = new Pool();  // never destroyed: workers may still run at exit
        return *pool;
    }

    void submit(std::function<void()> work)
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(work));
        if (idle_ == 0 && threads_ < maxThreads_) {
            ++threads_;
            std::thread([this] { runWorker(); }).detach();
        }
        lock.unlock();
        ready_.notify_one();
    }

private:
    Pool() : maxThreads_(std::max(4u, std::thread::hardware_concurrency() * 4)) {}

    void runWorker()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return !queue_.empty(); });
            --idle_;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    unsigned threads_ = 0;
    unsigned idle_ = 0;
    const unsigned maxThreads_;
};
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
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    async([&] {
        work();
        // Notify under the lock: the waiter owns `cv` and may destroy it as soon as it sees `finished`.
        std::lock_guard lock(m);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return finished; });
}
