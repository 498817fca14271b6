/*
 * Serves lookups by position, by object and by media type for one asset query over a fixed library
 * snapshot. Each lookup by position first tries the full list through loaded(), then falls back to
 * blocks of rows that fromBatch() finds in a small cache or has readBatch() fetch. The full list
 * and the cached blocks share one mutex, and storing the list empties the cache, since lookups
 * then go to the list. The mutex is never held across a snapshot read, so two threads may do the
 * same read and the code that stores a result has to allow for that.
 */
#include "StoreFetchResult.hpp"

#include "Foundation/Result.hpp"

#include <algorithm>
#include <optional>

using vistello::MutexLock;

// The base is initialized before the members, so it can still use the `snapshot` parameter that
// snapshot_ then moves from. counts_ must go through snapshot_, and needs it declared first,
// because the parameter is null by then.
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
        // Tested again because the lock was released in between: the first list stored wins, so
        // callers keep sharing one list.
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
        // The empty list is not stored in list_, so a failed read does not stick and the next call
        // tries again.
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

vistello::Result<LibrarySnapshot::Range> StoreFetchResult::readBatch(std::int64_t first) const
{
    const std::int64_t total = counts_.total;
    const std::int64_t n = std::min(kBatch, total - first);
    std::optional<LibrarySnapshot::OrderKey> after;
    std::optional<LibrarySnapshot::OrderKey> before;
    {
        MutexLock lock(mutex_);
        for (const Batch& batch : batches_) {
            const auto size = static_cast<std::int64_t>(batch.range.objects.size());
            // Only a full batch ends right before `first`; after a short one, its last key would
            // not border this position.
            if (batch.first + size == first && size == kBatch) {
                after = batch.range.last;
            } else if (batch.first == first + kBatch && size > 0) {
                before = batch.range.first;
            }
        }
    }
    // Next to a batch: from its key in the index, whatever the position. Fewer rows than asked (rows without a
    // date before the key) and it is counted instead.
    if (after || before) {
        // With a key on both sides the earlier neighbour is used and the read runs forward. With
        // only the later one it runs backward from that key, so the rows arrive in reverse and are
        // turned round below, end keys included.
        auto next = snapshot_->readNextTo(query(), after ? *after : *before, n, !after);
        if (!next || static_cast<std::int64_t>(next->objects.size()) == n) {
            if (next && !after) {
                auto& range = next.value();
                std::reverse(range.objects.begin(), range.objects.end());
                std::swap(range.first, range.last);
            }
            return next;
        }
    }
    // Compares the rows before the batch with the rows after it and skips over the fewer. With
    // 1000 rows and first = 640, n is 64 and 296 rows follow, so the read skips 296 from the end
    // and goes backward.
    const bool front = first < total - first - n;
    auto read = snapshot_->readRange(query(), front ? first : total - first - n, n, !front);
    if (read && !front) {
        auto& range = read.value();
        std::reverse(range.objects.begin(), range.objects.end());
        std::swap(range.first, range.last);
    }
    return read;
}

std::shared_ptr<PHAsset> StoreFetchResult::fromBatch(std::int64_t index) const
{
    // Three answers: nullopt when the batch does not cover `index`, a null pointer when it covers
    // it but came back too short, else the object. The second ends the search in the cache too,
    // with no new read.
    auto objectOf = [&](const Batch& batch) -> std::optional<std::shared_ptr<PHAsset>> {
        const std::int64_t at = index - batch.first;
        if (at < 0 || at >= kBatch) {
            return std::nullopt;
        }
        const auto& objects = batch.range.objects;
        return at < static_cast<std::int64_t>(objects.size()) ? objects[static_cast<std::size_t>(at)] : nullptr;
    };
    {
        MutexLock lock(mutex_);
        for (auto it = batches_.begin(); it != batches_.end(); ++it) {
            if (auto object = objectOf(*it)) {
                // Moves the batch found to the front and shifts those ahead of it back by one, so
                // the least recently used stays last, where eviction takes it.
                std::rotate(batches_.begin(), it, std::next(it));
                return *object;
            }
        }
    }
    // Rounds down to a batch start: index 200 gives 3 * 64 = 192. The neighbour tests in
    // readBatch() rely on batches starting at these multiples.
    const std::int64_t first = index / kBatch * kBatch;
    auto read = readBatch(first);
    if (!read) {
        vistello::noteFailure(read.error());
        return nullptr;
    }
    Batch batch{first, std::move(read).value()};
    // Taken before the batch is moved into the cache.
    auto object = objectOf(batch).value_or(nullptr);
    MutexLock lock(mutex_);
    // Another thread may have read the same batch meanwhile: the objects are the same, either is kept.
    batches_.push_front(std::move(batch));
    if (batches_.size() > kBatchesKept) {
        batches_.pop_back();
    }
    return object;
}

// Leaves the order of the batches alone, so a search here does not count as a use.
std::optional<std::int64_t> StoreFetchResult::keptPositionOfRow(std::int64_t row) const
{
    MutexLock lock(mutex_);
    for (const Batch& batch : batches_) {
        const auto& objects = batch.range.objects;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const auto* asset = dynamic_cast<const StoreAsset*>(objects[i].get());
            if (asset && asset->row() == row) {
                return batch.first + static_cast<std::int64_t>(i);
            }
        }
    }
    return std::nullopt;
}

std::shared_ptr<PHAsset> StoreFetchResult::objectAtIndex(std::int64_t index) const
{
    // Also covers lastObject() on an empty result, which asks for index -1.
    if (index < 0) {
        return nullptr;
    }
    if (auto list = loaded()) {
        return static_cast<std::uint64_t>(index) < list->size() ? (*list)[static_cast<std::size_t>(index)] : nullptr;
    }
    return index < counts_.total ? fromBatch(index) : nullptr;
}

std::vector<std::shared_ptr<PHAsset>> StoreFetchResult::objectsAtIndexes(const vistello::IndexSet& indexes) const
{
    // Positions that a few batches cover come from batches; anything more from the whole list.
    if (!loaded() && indexes.count() <= static_cast<std::size_t>(kBatch) * kBatchesKept) {
        std::vector<std::shared_ptr<PHAsset>> out;
        out.reserve(indexes.count());
        for (std::size_t i : indexes) {
            if (i >= static_cast<std::uint64_t>(counts_.total)) {
                // Stopping instead of skipping relies on the set yielding its positions in
                // ascending order.
                break;
            }
            // A position whose object cannot be read is left out, so the answer can be shorter
            // than `indexes` and its entries need not line up with them.
            if (auto object = fromBatch(static_cast<std::int64_t>(i))) {
                out.push_back(std::move(object));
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

std::int64_t StoreFetchResult::indexOfObject(const std::shared_ptr<PHAsset>& object) const
{
    if (!object || object->className() != "PHAsset") {
        return -1;
    }
    if (loaded()) {
        return PHFetchResult<PHAsset>::indexOfObject(object);
    }
    // A row on screen is in a kept batch; anything else is counted in the store.
    if (const auto* asset = dynamic_cast<const StoreAsset*>(object.get())) {
        if (auto kept = keptPositionOfRow(asset->row())) {
            // The row number alone does not prove a match, so the identifiers are compared as
            // well. The lock was released after the search, so the batch may have been evicted
            // since; fromBatch() then reads it again.
            if (auto there = fromBatch(*kept); there && there->localIdentifier() == object->localIdentifier()) {
                return *kept;
            }
        }
    }
    auto at = snapshot_->readPosition(query(), object->localIdentifier());
    if (!at) {
        vistello::noteFailure(at.error());
        return -1;
    }
    return at.value();
}

std::int64_t StoreFetchResult::countOfAssetsWithMediaType(PHAssetMediaType type) const
{
    return counts_.of(type);
}
