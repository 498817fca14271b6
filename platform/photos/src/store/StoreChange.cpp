#include "StoreChange.hpp"

#include "ChangeDiff.hpp"
#include "StoreFetchResult.hpp"

#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

using vistello::MutexLock;

namespace {

// The details of a result of the library's order (all assets, a smart album) whose newer list was not read,
// from what the store knows of the change: the rows the log names between the two versions, their records in
// each (read through each version's reader), and where each stands in each list (counted from an index).
// None when that does not describe it simply (a row whose date changed, an asset back under a new row, very
// many rows, or a read that failed): the lists are then read and compared.
// A user album whose members and their order stayed the same: the members whose records changed, where they
// stand (the same in both versions).
std::optional<PHFetchResultChangeDetails<PHAsset>::Fields>
albumDetailsFromLog(const std::shared_ptr<PHFetchResult<PHAsset>>& before, const LibrarySnapshot& old,
                    const LibrarySnapshot& now, const TouchedRows& touched)
{
    const auto& query = before->query();
    const auto album = now.albumRowOf(query);
    if (!album || old.albumRowOf(query) != album || touched.memberships.contains(*album)) {
        return std::nullopt;
    }
    PHFetchResultChangeDetails<PHAsset>::Fields fields;
    fields.before = before;
    vistello::IndexSet changed;
    for (const auto row : touched.assets) {
        auto was = old.readMemberPosition(*album, row);
        auto is = now.readMemberPosition(*album, row);
        if (!was || !is || was.value() != is.value()) {
            return std::nullopt; // a membership the log did not name: the lists say what happened
        }
        if (!is.value()) {
            continue;
        }
        auto a = old.readRecordAt(row);
        auto b = now.readRecordAt(row);
        if (!a || !b || !a.value() || !b.value() || a.value()->localIdentifier != b.value()->localIdentifier) {
            return std::nullopt;
        }
        if (*a.value() != *b.value()) {
            changed.insert(static_cast<std::size_t>(*is.value()));
        }
    }
    fields.after = now.fetchAssets(query);
    if (!changed.empty()) {
        fields.changed = std::move(changed);
    }
    return fields;
}

std::optional<PHFetchResultChangeDetails<PHAsset>::Fields>
detailsFromLog(const std::shared_ptr<PHFetchResult<PHAsset>>& before, const LibrarySnapshot& old,
               const LibrarySnapshot& now)
{
    const auto& query = before->query();
    if (now.listLoaded(query)) {
        return std::nullopt;
    }
    auto touched = now.readLogSince(old.version());
    if (!touched || !touched.value() || touched.value()->assets.size() > kIncrementalLimit) {
        return std::nullopt;
    }
    if (!old.keepsLibraryOrder(query) || !now.keepsLibraryOrder(query)) {
        return albumDetailsFromLog(before, old, now, *touched.value());
    }
    PHFetchResultChangeDetails<PHAsset>::Fields fields;
    fields.before = before;
    fields.after = now.fetchAssets(query);
    struct Row {
        std::int64_t row;
        std::optional<PHAsset::Record> was, is;
        bool inOld, inNew;
    };
    std::vector<Row> rows;
    for (const auto row : touched.value()->assets) {
        auto was = old.readRecordAt(row);
        auto is = now.readRecordAt(row);
        if (!was || !is) {
            return std::nullopt;
        }
        const bool inOld = was.value() && old.listHolds(query, *was.value());
        const bool inNew = is.value() && now.listHolds(query, *is.value());
        rows.push_back(Row{row, std::move(was).value(), std::move(is).value(), inOld, inNew});
    }
    // The library's order: no date first, then date, then row.
    auto precedes = [](const PHAsset::Record& x, std::int64_t xRow, const PHAsset::Record& y, std::int64_t yRow) {
        if (x.creationDate != y.creationDate) {
            return !x.creationDate || (y.creationDate && *x.creationDate < *y.creationDate);
        }
        return xRow < yRow;
    };
    // Touched rows of a version's list before a place in it. The rows the change did not touch are the same,
    // in the same order, in both versions, so a row's position in one gives it in the other.
    auto touchedBefore = [&](bool newer, const PHAsset::Record& record, std::int64_t row) {
        std::int64_t n = 0;
        for (const auto& t : rows) {
            const auto& other = newer ? t.is : t.was;
            if ((newer ? t.inNew : t.inOld) && precedes(*other, t.row, record, row)) {
                ++n;
            }
        }
        return n;
    };
    // A position the held result already knows (a row a host looks at) needs no counting.
    const auto* lazyBefore = dynamic_cast<const StoreFetchResult*>(before.get());
    auto keptPosition = [&](std::int64_t row) {
        return lazyBefore ? lazyBefore->keptPositionOfRow(row) : std::nullopt;
    };
    vistello::IndexSet removed, inserted, changed;
    std::unordered_set<std::string> leaving, arriving;
    for (const auto& t : rows) {
        const auto& a = t.was;
        const auto& b = t.is;
        // A row deleted and taken again by a new asset holds two assets: one leaves, one arrives.
        const bool same = t.inOld && t.inNew && a->localIdentifier == b->localIdentifier;
        if (same) {
            if (a->creationDate != b->creationDate) {
                return std::nullopt; // it moves: the lists say how
            }
            if (*a == *b) {
                continue;
            }
            std::int64_t at = -1;
            if (auto kept = keptPosition(t.row)) {
                at = *kept - touchedBefore(false, *a, t.row) + touchedBefore(true, *b, t.row);
            } else if (auto counted = now.rankIn(query, *b, t.row)) {
                at = counted.value();
            }
            if (at < 0) {
                return std::nullopt;
            }
            changed.insert(static_cast<std::size_t>(at));
            continue;
        }
        // Removals are positions in the old list, insertions in the new one.
        if (t.inOld) {
            auto kept = keptPosition(t.row);
            auto at = kept ? vistello::Result<std::int64_t>(*kept) : old.rankIn(query, *a, t.row);
            if (!at || at.value() < 0) {
                return std::nullopt;
            }
            removed.insert(static_cast<std::size_t>(at.value()));
            leaving.insert(a->localIdentifier);
        }
        if (t.inNew) {
            auto at = now.rankIn(query, *b, t.row);
            if (!at || at.value() < 0) {
                return std::nullopt;
            }
            inserted.insert(static_cast<std::size_t>(at.value()));
            arriving.insert(b->localIdentifier);
        }
    }
    for (const auto& id : arriving) {
        if (leaving.contains(id)) {
            return std::nullopt; // one asset under a new row (restored): matched by identifier in the lists
        }
    }
    if (!removed.empty()) {
        fields.removed = std::move(removed);
    }
    if (!inserted.empty()) {
        fields.inserted = std::move(inserted);
    }
    if (!changed.empty()) {
        fields.changed = std::move(changed);
    }
    return fields;
}

} // namespace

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
    typename PHFetchResultChangeDetails<T>::Fields fields;
    bool described = false;
    if constexpr (std::is_same_v<T, PHAsset>) {
        if (const auto* lazy = dynamic_cast<const StoreFetchResult*>(fetchResult.get()); lazy && sameLibrary) {
            if (auto fromLog = detailsFromLog(fetchResult, lazy->snapshot(), *after_)) {
                fields = std::move(*fromLog);
                described = true;
            }
        }
    }
    if (!described) {
        auto after = after_->fetch<T>(fetchResult->query());
        if (oldLibrary) {
            fields.before = fetchResult;
            fields.after = after;
            fields.hasIncrementalChanges = false;
        } else {
            fields = describeChange<T>(fetchResult, after);
        }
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
