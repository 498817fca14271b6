#pragma once

#include <functional>
#include <memory>

namespace vistello {

// Whether the calling thread is the main thread: the one that started the process.
bool isMainThread();

// A place to run work: the main queue (the main run loop) or the global background queue (a small pool
// of worker threads, sized to the machine). Work posted to one queue from one thread runs in posting
// order on the main queue; on the background queue it may run concurrently.
class DispatchQueue {
public:
    static DispatchQueue& main();
    static DispatchQueue& global();

    void async(std::function<void()> work);
    // Runs `work` on the queue and returns after it has run. On the main queue from the main thread this
    // would wait for itself, so it runs the work inline instead.
    void sync(const std::function<void()>& work);

    bool isMain() const { return isMain_; }

private:
    explicit DispatchQueue(bool isMain) : isMain_(isMain) {}
    bool isMain_;
};

} // namespace vistello
