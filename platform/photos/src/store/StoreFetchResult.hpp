#pragma once

#include "Foundation/Mutex.hpp"
#include "LibrarySnapshot.hpp"
#include "Photos/PHFetchResult.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A store's fetch result of assets in the library's or an album's own order. Its count comes with its
// version; its objects are read from that version (through the version's reader) when first looked at, a batch
// of positions at a time: next to a batch already read from where that one ends, elsewhere counted from the
// nearer end in an index. It keeps the batches last used, so what it holds stays bounded however far a host
// scrolls; the whole list is read only when asked for (objects(), or many positions at once). Objects read
// twice are the same object. A read that fails (the store cannot be read right now) is noted for the calling
// thread and answers as if the positions were not there; a later call reads again.
class StoreFetchResult final : public PHFetchResult<PHAsset> {
public:
    StoreFetchResult(std::shared_ptr<const LibrarySnapshot> snapshot, const PHFetchQuery& query);

    std::int64_t count() const override;
    std::shared_ptr<PHAsset> firstObject() const override { return objectAtIndex(0); }
    std::shared_ptr<PHAsset> lastObject() const override { return objectAtIndex(count() - 1); }
    std::shared_ptr<PHAsset> objectAtIndex(std::int64_t index) const override;
    std::vector<std::shared_ptr<PHAsset>> objectsAtIndexes(const vistello::IndexSet& indexes) const override;
    bool containsObject(const std::shared_ptr<PHAsset>& object) const override;
    std::int64_t indexOfObject(const std::shared_ptr<PHAsset>& object) const override;
    std::int64_t countOfAssetsWithMediaType(PHAssetMediaType type) const override;
    std::shared_ptr<const Objects> objects() const override;

    const LibrarySnapshot& snapshot() const { return *snapshot_; }
    // The whole list if it was read, else null.
    std::shared_ptr<const Objects> loaded() const;
    // The position of the store's row `row` when a batch this result keeps holds it (no read).
    std::optional<std::int64_t> keptPositionOfRow(std::int64_t row) const;

private:
    static constexpr std::int64_t kBatch = 64;
    static constexpr std::size_t kBatchesKept = 16;

    struct Batch {
        std::int64_t first; // position of objects[0], a multiple of kBatch
        LibrarySnapshot::Range range;
    };
    // The object at `index` (< count) from a batch, reading the batch if needed; null when it cannot be read.
    std::shared_ptr<PHAsset> fromBatch(std::int64_t index) const;
    // The batch starting at `first`, read next to a neighbour if one is kept, else counted from the nearer end.
    vistello::Result<LibrarySnapshot::Range> readBatch(std::int64_t first) const;

    std::shared_ptr<const LibrarySnapshot> snapshot_;
    MediaCounts counts_;
    mutable vistello::Mutex mutex_;
    mutable std::shared_ptr<const Objects> list_ VISTELLO_GUARDED_BY(mutex_);
    mutable std::deque<Batch> batches_ VISTELLO_GUARDED_BY(mutex_); // most recently used first
};
