#include "StoreFetchResult.hpp"

#include "Foundation/Result.hpp"

#include <algorithm>

using vistello::MutexLock;

StoreFetchResult::StoreFetchResult(std::shared_ptr<const LibrarySnapshot> snapshot, const PHFetchQuery& query)
    : PHFetchResult<PHAsset>(nullptr, snapshot->token(), snapshot->version(), query), snapshot_(std::move(snapshot)),
      counts_(snapshot_->counts(query))
{
}

std::shared_ptr<const StoreFetchResult::Objects> StoreFetchResult::loaded() const
{
    {
        MutexLock lock(mutex_);
        if (list_) {
            return list_;
        }
    }
    // Another result of this version (or of one sharing the list) may have read it.
    if (!snapshot_->needsMembers(query())) {
        auto list = snapshot_->assets(query());
        MutexLock lock(mutex_);
        if (!list_) {
            list_ = std::move(list);
            batches_.clear();
        }
        return list_;
    }
    return nullptr;
}

std::shared_ptr<const StoreFetchResult::Objects> StoreFetchResult::objects() const
{
    if (auto list = loaded()) {
        return list;
    }
    auto read = snapshot_->readList(query());
    if (!read) {
        vistello::noteFailure(read.error());
        return std::make_shared<const Objects>();
    }
    MutexLock lock(mutex_);
    if (!list_) {
        list_ = std::move(read).value();
        batches_.clear();
    }
    return list_;
}

std::int64_t StoreFetchResult::count() const
{
    if (auto list = loaded()) {
        return static_cast<std::int64_t>(list->size());
    }
    return counts_.total;
}

std::optional<std::shared_ptr<PHAsset>> StoreFetchResult::fromBatch(std::int64_t index) const
{
    const std::int64_t total = counts_.total;
    const bool front = index < total - 1 - index;
    const std::int64_t depth = front ? index : total - 1 - index;
    MutexLock lock(mutex_);
    for (auto it = batches_.begin(); it != batches_.end(); ++it) {
        const std::int64_t at = index - it->first;
        if (at >= 0 && at < static_cast<std::int64_t>(it->objects.size())) {
            auto object = it->objects[static_cast<std::size_t>(at)];
            if (it != batches_.begin()) {
                std::rotate(batches_.begin(), it, std::next(it));
            }
            return object;
        }
    }
    if (depth >= kNearEnd || batchReads_ >= kMostBatchReads) {
        return std::nullopt;
    }
    ++batchReads_;
    const std::int64_t start = depth / kBatch * kBatch;
    auto read = snapshot_->readRange(query(), start, kBatch, !front);
    if (!read) {
        vistello::noteFailure(read.error());
        return std::shared_ptr<PHAsset>();
    }
    auto objects = std::move(read).value();
    Batch batch;
    if (front) {
        batch.first = start;
    } else {
        std::reverse(objects.begin(), objects.end());
        batch.first = total - start - static_cast<std::int64_t>(objects.size());
    }
    batch.objects = std::move(objects);
    const std::int64_t at = index - batch.first;
    std::shared_ptr<PHAsset> object;
    if (at >= 0 && at < static_cast<std::int64_t>(batch.objects.size())) {
        object = batch.objects[static_cast<std::size_t>(at)];
    }
    batches_.push_front(std::move(batch));
    if (batches_.size() > kBatchesKept) {
        batches_.pop_back();
    }
    return object;
}

std::shared_ptr<PHAsset> StoreFetchResult::objectAtIndex(std::int64_t index) const
{
    if (index < 0) {
        return nullptr;
    }
    if (auto list = loaded()) {
        return static_cast<std::uint64_t>(index) < list->size() ? (*list)[static_cast<std::size_t>(index)] : nullptr;
    }
    if (index >= counts_.total) {
        return nullptr;
    }
    if (auto object = fromBatch(index)) {
        return *object;
    }
    const auto list = objects();
    return static_cast<std::uint64_t>(index) < list->size() ? (*list)[static_cast<std::size_t>(index)] : nullptr;
}

std::vector<std::shared_ptr<PHAsset>> StoreFetchResult::objectsAtIndexes(const vistello::IndexSet& indexes) const
{
    // A few positions near the ends come from batches; anything more from the whole list.
    if (!loaded() && indexes.count() <= static_cast<std::size_t>(kBatch)) {
        std::vector<std::shared_ptr<PHAsset>> out;
        for (std::size_t i : indexes) {
            if (i >= static_cast<std::uint64_t>(counts_.total)) {
                break;
            }
            auto object = fromBatch(static_cast<std::int64_t>(i));
            if (!object) {
                return PHFetchResult<PHAsset>::objectsAtIndexes(indexes);
            }
            if (*object) {
                out.push_back(std::move(*object));
            }
        }
        return out;
    }
    return PHFetchResult<PHAsset>::objectsAtIndexes(indexes);
}

bool StoreFetchResult::containsObject(const std::shared_ptr<PHAsset>& object) const
{
    if (!object || object->className() != "PHAsset") {
        return false;
    }
    auto found = snapshot_->readContains(query(), object->localIdentifier());
    if (!found) {
        vistello::noteFailure(found.error());
        return false;
    }
    return found.value();
}

std::int64_t StoreFetchResult::countOfAssetsWithMediaType(PHAssetMediaType type) const
{
    return counts_.of(type);
}
