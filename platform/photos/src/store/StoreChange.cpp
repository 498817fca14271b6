#include "StoreChange.hpp"

#include "ChangeDiff.hpp"
#include "StoreFetchResult.hpp"

#include <type_traits>

using vistello::MutexLock;

template <class T>
std::shared_ptr<PHFetchResultChangeDetails<T>>
StoreChange::details(const std::shared_ptr<PHFetchResult<T>>& fetchResult)
{
    if (!fetchResult || fetchResult->query().kind == PHFetchQuery::Kind::none) {
        return nullptr;
    }
    const bool sameLibrary = fetchResult->libraryToken() == after_->token();
    const bool oldLibrary = replaced_ && fetchResult->libraryToken() == previousToken_;
    if (!sameLibrary && !oldLibrary) {
        return nullptr;
    }
    if (sameLibrary && fetchResult->libraryVersion() >= after_->version()) {
        return nullptr;
    }
    if constexpr (std::is_same_v<T, PHAsset>) {
        // A version shares an earlier version's list while nothing in it changed, read or not, so a result
        // whose list is still the current one cannot differ (O(1) for the many results a step leaves alone).
        if (sameLibrary) {
            const auto& query = fetchResult->query();
            if (const auto* lazy = dynamic_cast<const StoreFetchResult*>(fetchResult.get())) {
                if (lazy->snapshot().listIdentity(query) == after_->listIdentity(query)) {
                    return nullptr;
                }
            } else if (query.sortKeys.empty() && after_->assets(query) == fetchResult->objects()) {
                return nullptr;
            }
        }
    }
    MutexLock lock(mutex_);
    const NSObject* key = fetchResult.get();
    if (auto it = cache_.find(key); it != cache_.end()) {
        if (it->second.result.lock().get() == key) {
            return std::static_pointer_cast<PHFetchResultChangeDetails<T>>(it->second.details);
        }
        cache_.erase(it);
    }
    auto after = after_->fetch<T>(fetchResult->query());
    typename PHFetchResultChangeDetails<T>::Fields fields;
    if (oldLibrary) {
        fields.before = fetchResult;
        fields.after = after;
        fields.hasIncrementalChanges = false;
    } else {
        fields = describeChange<T>(fetchResult, after);
    }
    std::shared_ptr<PHFetchResultChangeDetails<T>> result;
    if (!describesNoChange<T>(fields)) {
        result = std::make_shared<PHFetchResultChangeDetails<T>>(std::move(fields));
    }
    cache_[key] = Entry{fetchResult, result};
    return result;
}

std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>
StoreChange::changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult)
{
    return details<PHAsset>(fetchResult);
}

std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>
StoreChange::changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAssetCollection>>& fetchResult)
{
    return details<PHAssetCollection>(fetchResult);
}
