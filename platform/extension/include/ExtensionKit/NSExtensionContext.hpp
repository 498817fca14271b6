#pragma once

#include "Foundation/Mutex.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSObject.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The request an extension serves: its input items, and how it ends. The host learns the outcome
// through the handler it sets; a request ends once (later calls do nothing).
class NSExtensionContext : public NSObject {
public:
    enum class Outcome { completed, cancelled };
    using HostHandler = std::function<void(Outcome, const std::vector<std::shared_ptr<NSObject>>& returnedItems,
                                           const std::shared_ptr<NSError>& error)>;
    // One shared item the extension could not handle: what it was (a file's path) and the platform's cause,
    // in words ("opening /x/y.mp3: Permission denied"); empty when the platform knows none.
    struct FailedItem {
        std::string item;
        std::string cause;
    };
    // Told of each failed item on the thread that reports it, as it is reported.
    using FailureObserver = std::function<void(const FailedItem&)>;

    explicit NSExtensionContext(std::vector<std::shared_ptr<NSObject>> inputItems, HostHandler host = {},
                                FailureObserver onFailedItem = {})
        : inputItems_(std::move(inputItems)), host_(std::move(host)), onFailedItem_(std::move(onFailedItem))
    {
    }

    // Items of any class: usually NSExtensionItem, but a host may hand over others.
    const std::vector<std::shared_ptr<NSObject>>& inputItems() const { return inputItems_; }

    void completeRequestReturningItems(const std::vector<std::shared_ptr<NSObject>>& items,
                                       std::function<void(bool expired)> completionHandler);
    void cancelRequestWithError(const std::shared_ptr<NSError>& error);

    bool isFinished() const { return finished_.load(); }

    // The extension tells its host that a shared item could not be handled, so that the host can say so
    // (its exit status, and why) however the request ends. Any thread, also after the request ended.
    // Called from a load's completion handler, it names the load's item, and the cause is the latest
    // failure a platform call on this thread reported, although the extension discarded its error object.
    void reportFailedItem();
    std::size_t failedItemCount() const { return failedItemCount_.load(); }
    std::vector<FailedItem> failedItems() const;

    std::string className() const override { return "NSExtensionContext"; }

private:
    bool finish();
    std::vector<std::shared_ptr<NSObject>> inputItems_;
    HostHandler host_;
    FailureObserver onFailedItem_;
    std::atomic<bool> finished_ = false;
    std::atomic<std::size_t> failedItemCount_ = 0;
    mutable vistello::Mutex failedMutex_;
    std::vector<FailedItem> failedItems_ VISTELLO_GUARDED_BY(failedMutex_);
};
