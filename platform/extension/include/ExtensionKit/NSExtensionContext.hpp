#pragma once

#include "Foundation/NSError.hpp"
#include "Foundation/NSObject.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The request an extension serves: its input items, and how it ends. The host learns the outcome
// through the handler it sets; a request ends once (later calls do nothing).
class NSExtensionContext : public NSObject {
public:
    enum class Outcome { completed, cancelled };
    using HostHandler = std::function<void(Outcome, const std::vector<std::shared_ptr<NSObject>>& returnedItems,
                                           const std::shared_ptr<NSError>& error)>;

    explicit NSExtensionContext(std::vector<std::shared_ptr<NSObject>> inputItems, HostHandler host = {})
        : inputItems_(std::move(inputItems)), host_(std::move(host))
    {
    }

    // Items of any class: usually NSExtensionItem, but a host may hand over others.
    const std::vector<std::shared_ptr<NSObject>>& inputItems() const { return inputItems_; }

    void completeRequestReturningItems(const std::vector<std::shared_ptr<NSObject>>& items,
                                       std::function<void(bool expired)> completionHandler);
    void cancelRequestWithError(const std::shared_ptr<NSError>& error);

    bool isFinished() const { return finished_.load(); }

    // The extension tells its host that a shared item could not be handled, so that the host can say so
    // (its exit status) however the request ends. Any thread, also after the request ended.
    void reportFailedItem() { failedItems_.fetch_add(1); }
    std::size_t failedItemCount() const { return failedItems_.load(); }

    std::string className() const override { return "NSExtensionContext"; }

private:
    bool finish();
    std::vector<std::shared_ptr<NSObject>> inputItems_;
    HostHandler host_;
    std::atomic<bool> finished_ = false;
    std::atomic<std::size_t> failedItems_ = 0;
};
