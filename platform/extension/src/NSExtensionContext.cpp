/*
 * Ends an extension's request at most once and records the items that failed to load while it ran.
 * Completion and cancellation both go through the same atomic flag, so whichever comes first
 * reaches the host callback and the later one does nothing. Failures are reported from the threads
 * that run load handlers, so their list is kept under a mutex.
 */
#include "ExtensionKit/NSExtensionContext.hpp"

#include "ExtensionKit/NSItemProvider.hpp"
#include "Foundation/Result.hpp"

using vistello::MutexLock;
using vistello::notedFailure;

void NSExtensionContext::reportFailedItem()
{
    FailedItem failed;
    failed.item = NSItemProvider::currentLoadSubject();
    if (failed.item.empty()) {
        failed.item = "a shared item";
    }
    if (auto cause = notedFailure()) {
        failed.cause = cause->describe();
    }
    {
        // The lock is released before the callback runs, so a callback that reads failedItems()
        // does not deadlock.
        MutexLock lock(failedMutex_);
        failedItems_.push_back(failed);
    }
    failedItemCount_.fetch_add(1);
    if (onFailedItem_) {
        onFailedItem_(failed);
    }
}

std::vector<NSExtensionContext::FailedItem> NSExtensionContext::failedItems() const
{
    MutexLock lock(failedMutex_);
    return failedItems_;
}

bool NSExtensionContext::finish()
{
    bool expected = false;
    return finished_.compare_exchange_strong(expected, true);
}

void NSExtensionContext::completeRequestReturningItems(const std::vector<std::shared_ptr<NSObject>>& items,
                                                       std::function<void(bool expired)> completionHandler)
{
    if (!finish()) {
        return;
    }
    if (host_) {
        host_(Outcome::completed, items, nullptr);
    }
    if (completionHandler) {
        completionHandler(false);
    }
}

void NSExtensionContext::cancelRequestWithError(const std::shared_ptr<NSError>& error)
{
    if (!finish()) {
        return;
    }
    if (host_) {
        host_(Outcome::cancelled, {}, error);
    }
}
