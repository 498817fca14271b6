#pragma once

#include "Foundation/Mutex.hpp"
#include "LibrarySnapshot.hpp"
#include "Photos/PHChange.hpp"

#include <map>
#include <memory>

// One step of the store-backed library: from whatever version a fetch result shows to `after`. Details
// are computed on first request and kept, so asking again about the same fetch result returns the same
// object: from the change log where the newer list was not read (all assets, smart albums), else by running
// the result's own fetch on `after` and comparing. An asset fetch result whose list the new version still
// shares is answered null at once.
class StoreChange final : public PHChange {
public:
    // `replaced`: the library was rebuilt (its token changed from `previousToken`); results of the old
    // library get details without incremental changes.
    StoreChange(std::shared_ptr<const LibrarySnapshot> after, std::uint64_t previousToken, bool replaced)
        : after_(std::move(after)), previousToken_(previousToken), replaced_(replaced)
    {
    }

    std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>
    changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult) override;
    std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>
    changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAssetCollection>>& fetchResult) override;

    std::uint64_t version() const { return after_->version(); }

private:
    template <class T>
    std::shared_ptr<PHFetchResultChangeDetails<T>> details(const std::shared_ptr<PHFetchResult<T>>& fetchResult);

    struct Entry {
        std::weak_ptr<NSObject> result;
        std::shared_ptr<NSObject> details; // null: the change leaves the result as it was
    };

    std::shared_ptr<const LibrarySnapshot> after_;
    std::uint64_t previousToken_;
    bool replaced_;
    vistello::Mutex mutex_;
    std::map<const NSObject*, Entry> cache_ VISTELLO_GUARDED_BY(mutex_);
};
