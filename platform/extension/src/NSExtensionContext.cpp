#include "ExtensionKit/NSExtensionContext.hpp"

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
