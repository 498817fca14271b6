#pragma once

#include "Foundation/ChunkedList.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/Result.hpp"
#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHFetchQuery.hpp"
#include "Photos/PHFetchResult.hpp"
#include "RowMap.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SqliteDatabase;
class SqliteStatement;
class VersionReader;

// How many assets a list holds, in all and by media type, as the store counts them.
struct MediaCounts {
    std::int64_t total = 0;
    std::array<std::int64_t, 4> byType{}; // unknown, image, video, audio
    std::int64_t of(PHAssetMediaType type) const
    {
        const auto code = static_cast<std::int64_t>(type);
        return code >= 0 && code < 4 ? byType[static_cast<std::size_t>(code)] : 0;
    }
    void add(std::int64_t mediaType, std::int64_t n)
    {
        total += n;
        if (mediaType >= 0 && mediaType < 4) {
            byType[static_cast<std::size_t>(mediaType)] += n;
        }
    }
};

// An asset as the store made it: it also knows its row, the tie-break of the library's order.
class StoreAsset final : public PHAsset {
public:
    StoreAsset(Record record, std::int64_t row) : PHAsset(std::move(record)), row_(row) {}
    std::int64_t row() const { return row_; }

private:
    std::int64_t row_;
};

// A member that entered or left an album at its position there, or whose asset's record changed.
struct MemberEdit {
    enum class Kind { removed, added, changed };
    std::int64_t asset = 0;
    std::int64_t position = 0;
    Kind kind = Kind::added;
};

// Rows that commits touched between two versions, read from the store's change log.
struct TouchedRows {
    std::unordered_set<std::int64_t> assets;
    std::unordered_set<std::int64_t> albums;
    std::unordered_set<std::int64_t> memberships; // albums whose member list changed
    // Their members' insertions and removals, in the order they were made, by album.
    std::unordered_map<std::int64_t, std::vector<MemberEdit>> memberEdits;
};

// Everything fetches need from one library version, shared by every fetch of that version. A version is
// either loaded whole from the store or derived from the previous one and the rows the commits touched
// (from the change log): lists nothing touched are shared with the previous version, objects whose
// record did not change stay the same objects. Collections and every list's counts are read at once.
// The lists themselves are read when first looked at, through the version's reader (a read transaction
// held open at this version): the assets (and with them the smart albums' lists) when a result of them
// needs its whole list, a user album's members (with their rows) when a result of it does; before that a
// result reads the few objects asked for. Whatever was loaded is kept up to date in every later version.
// Immutable apart from those lazily filled lists and its caches (all guarded).
class LibrarySnapshot : public std::enable_shared_from_this<LibrarySnapshot> {
public:
    using Assets = PHFetchResult<PHAsset>::Objects;
    using Collections = PHFetchResult<PHAssetCollection>::Objects;

    enum class Reading {
        everything,       // the assets too
        collectionsFirst, // the assets only when `previous` had them, else on first need (loadMembers)
    };
    // Reads the version from `db` (inside one read transaction). Objects whose record did not change are
    // taken over from `previous` when it is of the same library; albums whose members `previous` had
    // loaded are loaded too.
    // `reader`: the read `db` is in, kept open for this version's later reads (none: the caller reads
    // what it needs through loadMembers).
    static vistello::Result<std::shared_ptr<const LibrarySnapshot>>
    load(SqliteDatabase& db, std::uint64_t token, std::uint64_t version, const LibrarySnapshot* previous,
         Reading reading = Reading::everything, std::shared_ptr<VersionReader> reader = nullptr);
    // The rows touched by the commits after `from` up to `to`; nullopt when the log no longer reaches back
    // that far (or is too long to be worth applying).
    static vistello::Result<std::optional<TouchedRows>> readLog(SqliteDatabase& db, std::uint64_t from,
                                                                std::uint64_t to);
    // The version `version` of the same library: `previous` with the touched rows read again (inside the
    // same read transaction as readLog).
    static vistello::Result<std::shared_ptr<const LibrarySnapshot>>
    derive(SqliteDatabase& db, std::uint64_t version, const LibrarySnapshot& previous, const TouchedRows& touched,
           std::shared_ptr<VersionReader> reader = nullptr);

    // The assets whose identifier starts with `prefix` (ASCII case ignored), in identifier order, read from
    // `db` through its identifier index; the objects of `loaded` where it has them.
    static vistello::Result<std::vector<std::shared_ptr<PHAsset>>>
    readIdentifierPrefix(SqliteDatabase& db, const std::string& prefix, const LibrarySnapshot* loaded);

    std::uint64_t token() const { return token_; }
    std::uint64_t version() const { return version_; }

    std::shared_ptr<const Collections> collections(const PHFetchQuery& query) const;
    // The assets of a query; a list not loaded yet is empty (call needsMembers/loadMembers first).
    std::shared_ptr<const Assets> assets(const PHFetchQuery& query) const;

    // True when the query asks for assets not loaded yet: the library's assets, or a user album's list.
    bool needsMembers(const PHFetchQuery& query) const;
    // Loads the list of the album `identifier` from `db`, which must show this version: a smart album's (and,
    // with an empty identifier, the library's) with the library's assets, a user album's members with their
    // rows unless the assets are loaded.
    vistello::Result<void> loadMembers(SqliteDatabase& db, const std::string& identifier) const;
    bool assetsLoaded() const;

    // A fetch of this version. Asset results of the store's own order are lazy (StoreFetchResult): their
    // count is known, their objects read when looked at. A sorted one is read and sorted at once.
    template <class T> std::shared_ptr<PHFetchResult<T>> fetch(const PHFetchQuery& query) const
    {
        if constexpr (std::is_same_v<T, PHAsset>) {
            return fetchAssets(query);
        } else {
            return std::make_shared<PHFetchResult<PHAssetCollection>>(collections(query), token_, version_, query);
        }
    }
    std::shared_ptr<PHFetchResult<PHAsset>> fetchAssets(const PHFetchQuery& query) const;

    // The store's counts of the list a query asks for (zero for a collection this version does not have).
    MediaCounts counts(const PHFetchQuery& query) const;
    // Stands for the list of `query` in this version: two versions answer the same when the list is one
    // they share (nothing the commits between them touched is in it), loaded or not.
    const void* listIdentity(const PHFetchQuery& query) const;
    // The list of `query` read through this version's reader if it was not loaded yet.
    vistello::Result<std::shared_ptr<const Assets>> readList(const PHFetchQuery& query) const;
    // Where a member stands in its list's order: its creation date (none first) or album position, then its row.
    struct OrderKey {
        std::optional<double> value;
        std::int64_t row = 0;
    };
    // Objects read from a list in a row, in the order read, with the keys of the first and the last.
    struct Range {
        std::vector<std::shared_ptr<PHAsset>> objects;
        OrderKey first;
        OrderKey last;
    };
    // Objects [from, from + n) of the list of `query` (clipped to it), read through the reader without the
    // rest of the list; `fromEnd` reads them counting from the end (position count - 1 - i), cheaper there.
    // The positions skipped are counted in an index, so the cost grows with `from` but stays small.
    vistello::Result<Range> readRange(const PHFetchQuery& query, std::int64_t from, std::int64_t n, bool fromEnd) const;
    // Up to `n` objects right after `key` in the list's order (before it, nearest first, when `backwards`):
    // read from the index at the key whatever its position.
    vistello::Result<Range> readNextTo(const PHFetchQuery& query, const OrderKey& key, std::int64_t n,
                                       bool backwards) const;
    // Whether the list of `query` holds the asset `identifier`, asked of the store.
    vistello::Result<bool> readContains(const PHFetchQuery& query, const std::string& identifier) const;
    // The row of the user album `query` lists, when this version has that album.
    std::optional<std::int64_t> albumRowOf(const PHFetchQuery& query) const;
    // Where the asset in row `row` stands among the members of the user album `albumRow`: none when it is no
    // member.
    vistello::Result<std::optional<std::int64_t>> readMemberPosition(std::int64_t albumRow, std::int64_t row) const;
    // Where the asset `identifier` stands in the list of `query`, asked of the store: -1 when it holds none.
    vistello::Result<std::int64_t> readPosition(const PHFetchQuery& query, const std::string& identifier) const;

    // For details worked out from the change log, through the reader: the rows touched since `from` (up to
    // this version), the record of a row (none: not in this version), and where a row with that record
    // stands in the list of `query` (all assets or a smart album) when the list holds it: the number of its members
    // before it.
    vistello::Result<std::optional<TouchedRows>> readLogSince(std::uint64_t from) const;
    vistello::Result<std::optional<PHAsset::Record>> readRecordAt(std::int64_t row) const;
    vistello::Result<std::int64_t> rankIn(const PHFetchQuery& query, const PHAsset::Record& record,
                                          std::int64_t row) const;
    // Whether `query` lists assets in the library's order (all of them, or a smart album's).
    bool keepsLibraryOrder(const PHFetchQuery& query) const
    {
        return query.kind == PHFetchQuery::Kind::allAssets || isSmart(query);
    }
    bool listLoaded(const PHFetchQuery& query) const { return !needsMembers(query); }
    // Whether an asset with `record` belongs in the list of `query` (all assets, or a smart album).
    bool listHolds(const PHFetchQuery& query, const PHAsset::Record& record) const;

    // The record an asset row gives from column `first` on: identifier, media_type, subtypes, width, height,
    // duration, creation_date, modification_date, favorite (no path or name).
    static PHAsset::Record assetRecord(const SqliteStatement& st, int first);

    // The smart-album subtypes, in the order the library lists them.
    static const std::vector<PHAssetCollectionSubtype>& smartSubtypes();
    static bool smartAlbumContains(PHAssetCollectionSubtype subtype, const PHAsset& asset);
    static std::string smartAlbumIdentifier(PHAssetCollectionSubtype subtype);

private:
    // Where each member of a user album stands: (position, asset row), ascending, as the store orders them.
    using Order = vistello::ChunkedList<std::pair<std::int64_t, std::int64_t>>;
    // A user album's members and their order, as read or edited together.
    struct MemberList {
        std::shared_ptr<const Assets> list;
        std::shared_ptr<const Order> order;
    };
    // A member list, shared by the versions in which the album's members stayed the same.
    struct Members {
        MediaCounts counts; // set before the version is published
        mutable vistello::Mutex mutex;
        std::shared_ptr<const Assets> list VISTELLO_GUARDED_BY(mutex); // null until loaded
        std::shared_ptr<const Order> order VISTELLO_GUARDED_BY(mutex); // user albums, with the list
        std::shared_ptr<const Assets> get() const
        {
            vistello::MutexLock lock(mutex);
            return list;
        }
        MemberList getWithOrder() const
        {
            vistello::MutexLock lock(mutex);
            return {list, order};
        }
        void set(MemberList members)
        {
            vistello::MutexLock lock(mutex);
            if (!list) {
                list = std::move(members.list);
                order = std::move(members.order);
            }
        }
    };
    struct Collection {
        std::shared_ptr<PHAssetCollection> collection;
        std::int64_t row = 0; // user albums
        std::shared_ptr<Members> members;
    };
    // The assets by row, in pages shared between versions. Plain pointers: every asset in it is also held
    // by the list of all assets.
    using RowIndex = RowMap<PHAsset>;

    // The assets of one version: both null until loaded.
    struct AssetTable {
        std::shared_ptr<const RowIndex> rows;
        std::shared_ptr<const Assets> all;
    };

    static std::shared_ptr<Members> loadedMembers(std::shared_ptr<const Assets> list,
                                                  std::shared_ptr<const Order> order = nullptr);
    // Every asset of the version `db` shows; objects whose record did not change are taken from `same`.
    vistello::Result<AssetTable> readAssets(SqliteDatabase& db, const LibrarySnapshot* same) const;
    // Fills the smart albums' lists from the assets (`same`: the earlier version, whose equal lists are kept).
    void fillSmartAlbums(const std::shared_ptr<const Assets>& all, const LibrarySnapshot* same) const;
    vistello::Result<void> ensureAssets(SqliteDatabase& db) const VISTELLO_EXCLUDES(assetsMutex_);
    // The steps of derive(): the assets and smart albums (returns the rows still there with another
    // record), then the user albums.
    vistello::Result<std::unordered_set<std::int64_t>> deriveAssets(SqliteDatabase& db, const LibrarySnapshot& previous,
                                                                    const AssetTable& before,
                                                                    const TouchedRows& touched);
    vistello::Result<void> deriveAlbums(SqliteDatabase& db, const LibrarySnapshot& previous, const TouchedRows& touched,
                                        const std::unordered_set<std::int64_t>& changedAssets);
    AssetTable table() const VISTELLO_EXCLUDES(assetsMutex_);
    // An album's members as `db` shows them. `earlier`: the album's list in the version derived from, whose
    // objects are taken for members whose record is not among `changed`.
    vistello::Result<MemberList> readMembers(SqliteDatabase& db, std::int64_t albumRow, const Assets* earlier = nullptr,
                                             const std::unordered_set<std::int64_t>* changed = nullptr) const;
    // `members` with `edits` made in turn, the objects of inserted or changed members taken from this
    // version's assets; nullopt when the edits do not fit the list (then the album is read again).
    std::optional<MemberList> edit(const MemberList& members, const std::vector<MemberEdit>& edits) const;
    // Reads the member lists of every user album not read yet, in one pass (the assets must be loaded).
    vistello::Result<void> readAllMembers(SqliteDatabase& db) const;
    // The store's counts: by album row, and by library list (0: all assets, else a smart subtype code).
    struct StoreCounts {
        std::unordered_map<std::int64_t, MediaCounts> albums;
        std::unordered_map<std::int64_t, MediaCounts> lists;
    };
    static vistello::Result<StoreCounts> readCounts(SqliteDatabase& db);
    // Sets the counts of every list whose Members this version does not share with `previous`.
    void countLists(const StoreCounts& counts, const LibrarySnapshot* previous);
    const std::shared_ptr<Members>* membersOf(const PHFetchQuery& query) const;
    bool isSmart(const PHFetchQuery& query) const;
    // Where readOrdered starts: `offset` rows from an end, `offset` rows into the day `day` of the library's
    // order (`bound`: a date on the far side of that day), or next to `key`.
    struct ReadFrom {
        enum class Kind { offset, day, key } kind = Kind::offset;
        std::int64_t offset = 0;
        std::int64_t day = 0;
        double bound = 0;
        OrderKey key;
    };
    vistello::Result<Range> readOrdered(const PHFetchQuery& query, const ReadFrom& from, std::int64_t n,
                                        bool backwards) const;
    // The day of a library list's order (by its kept counts by day) that holds position `position` (counted
    // from the end when `backwards`), and the position within it; none when the counts do not say.
    vistello::Result<std::optional<std::pair<std::int64_t, std::int64_t>>>
    readDayAt(const PHFetchQuery& query, std::int64_t position, bool backwards) const;
    // Objects made here for reads of a few positions, by row, so that the whole list, read later, holds
    // the same ones.
    std::shared_ptr<PHAsset> madeObject(std::int64_t row) const;
    std::shared_ptr<PHAsset> made(PHAsset::Record record, std::int64_t row) const;
    std::shared_ptr<PHAsset> assetAtRow(std::int64_t row) const;
    const Collection* find(const std::string& identifier) const;
    void index();

    std::uint64_t token_ = 0;
    std::uint64_t version_ = 0;
    std::shared_ptr<VersionReader> reader_;
    std::shared_ptr<Members> all_ = std::make_shared<Members>(); // the list of all assets (= assets_.all)
    struct Made {
        std::unordered_map<std::int64_t, std::weak_ptr<PHAsset>> byRow;
        std::size_t sweepAt = 64; // entries it may hold before the expired ones are dropped
    };
    mutable vistello::Guarded<Made> made_;
    mutable vistello::Mutex assetsMutex_;
    mutable AssetTable assets_ VISTELLO_GUARDED_BY(assetsMutex_); // set once (at load, or on first need)
    std::vector<Collection> smart_;
    std::vector<Collection> user_;            // ascending rows: creation order
    mutable std::atomic<int> singleReads_{0}; // albums whose list was read on its own
    // Index into smart_, then user_ (+ smart_.size()); shared by the versions whose collections are the same.
    std::shared_ptr<const std::unordered_map<std::string, std::size_t>> byIdentifier_ =
        std::make_shared<const std::unordered_map<std::string, std::size_t>>();

    mutable vistello::Mutex cacheMutex_;
    mutable std::vector<std::pair<PHFetchQuery, std::shared_ptr<const Collections>>>
        collectionCache_ VISTELLO_GUARDED_BY(cacheMutex_);
};
