#include "LibrarySnapshot.hpp"

#include "Foundation/NSString.hpp"
#include "ObjectArena.hpp"
#include "OriginalsStore.hpp"
#include "Sqlite.hpp"
#include "StoreFetchResult.hpp"
#include "StoreSchema.hpp"
#include "StoreStatements.hpp"
#include "VersionReader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <locale>
#include <optional>
#include <ranges>

using vistello::asciiUppercase;
using vistello::hasSubtype;
using vistello::MutexLock;
using vistello::Result;

namespace {

const char* smartTitle(PHAssetCollectionSubtype subtype)
{
    switch (subtype) {
    case PHAssetCollectionSubtype::smartAlbumPanoramas:
        return "Panoramas";
    case PHAssetCollectionSubtype::smartAlbumVideos:
        return "Videos";
    case PHAssetCollectionSubtype::smartAlbumFavorites:
        return "Favorites";
    case PHAssetCollectionSubtype::smartAlbumTimelapses:
        return "Time-lapse";
    case PHAssetCollectionSubtype::smartAlbumSlomoVideos:
        return "Slo-mo";
    case PHAssetCollectionSubtype::smartAlbumUserLibrary:
        return "Recents";
    case PHAssetCollectionSubtype::smartAlbumSelfPortraits:
        return "Selfies";
    case PHAssetCollectionSubtype::smartAlbumScreenshots:
        return "Screenshots";
    default:
        return "";
    }
}

// Titles compare in the user's collation (LC_ALL / LC_COLLATE / LANG). Without a real locale (C, POSIX,
// C.UTF-8, or one not installed) they compare ignoring ASCII case, then by bytes, so "alpha" < "Beta".
int compareTitles(const std::string& x, const std::string& y)
{
    static const std::optional<std::locale> locale = []() -> std::optional<std::locale> {
        try {
            std::locale user("");
            std::string name = user.name();
            if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) {
                return std::nullopt;
            }
            return user;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    if (locale) {
        const auto& collate = std::use_facet<std::collate<char>>(*locale);
        int c = collate.compare(x.data(), x.data() + x.size(), y.data(), y.data() + y.size());
        if (c != 0) {
            return c;
        }
    } else {
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
            int a = std::tolower(static_cast<unsigned char>(x[i]));
            int b = std::tolower(static_cast<unsigned char>(y[i]));
            if (a != b) {
                return a < b ? -1 : 1;
            }
        }
        if (x.size() != y.size()) {
            return x.size() < y.size() ? -1 : 1;
        }
    }
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

} // namespace

PHAsset::Record LibrarySnapshot::assetRecord(const SqliteStatement& st, int first)
{
    PHAsset::Record r;
    r.localIdentifier = st.columnText(first);
    r.mediaType = static_cast<PHAssetMediaType>(st.columnInt(first + 1));
    r.mediaSubtypes = static_cast<PHAssetMediaSubtype>(static_cast<std::uint64_t>(st.columnInt(first + 2)));
    r.pixelWidth = st.columnInt(first + 3);
    r.pixelHeight = st.columnInt(first + 4);
    r.duration = st.columnDouble(first + 5);
    if (auto d = st.columnOptionalDouble(first + 6)) {
        r.creationDate = NSDate(*d);
    }
    if (auto d = st.columnOptionalDouble(first + 7)) {
        r.modificationDate = NSDate(*d);
    }
    r.favorite = st.columnInt(first + 8) != 0;
    return r;
}

const std::vector<PHAssetCollectionSubtype>& LibrarySnapshot::smartSubtypes()
{
    static const std::vector<PHAssetCollectionSubtype> subtypes = {
        PHAssetCollectionSubtype::smartAlbumPanoramas,     PHAssetCollectionSubtype::smartAlbumVideos,
        PHAssetCollectionSubtype::smartAlbumFavorites,     PHAssetCollectionSubtype::smartAlbumTimelapses,
        PHAssetCollectionSubtype::smartAlbumSlomoVideos,   PHAssetCollectionSubtype::smartAlbumUserLibrary,
        PHAssetCollectionSubtype::smartAlbumSelfPortraits, PHAssetCollectionSubtype::smartAlbumScreenshots,
    };
    return subtypes;
}

bool LibrarySnapshot::smartAlbumContains(PHAssetCollectionSubtype subtype, const PHAsset& asset)
{
    const auto type = asset.mediaType();
    const auto flags = asset.mediaSubtypes();
    const bool video = type == PHAssetMediaType::video;
    const bool image = type == PHAssetMediaType::image;
    switch (subtype) {
    case PHAssetCollectionSubtype::smartAlbumUserLibrary:
        return image || video;
    case PHAssetCollectionSubtype::smartAlbumVideos:
        return video;
    case PHAssetCollectionSubtype::smartAlbumFavorites:
        return (image || video) && asset.isFavorite();
    case PHAssetCollectionSubtype::smartAlbumSlomoVideos:
        return video && hasSubtype(flags, PHAssetMediaSubtype::videoHighFrameRate);
    case PHAssetCollectionSubtype::smartAlbumTimelapses:
        return video && hasSubtype(flags, PHAssetMediaSubtype::videoTimelapse);
    case PHAssetCollectionSubtype::smartAlbumSelfPortraits:
        return (image || video) && hasSubtype(flags, PHAssetMediaSubtype::selfPortrait);
    case PHAssetCollectionSubtype::smartAlbumScreenshots:
        return image && hasSubtype(flags, PHAssetMediaSubtype::photoScreenshot);
    case PHAssetCollectionSubtype::smartAlbumPanoramas:
        return image && hasSubtype(flags, PHAssetMediaSubtype::photoPanorama);
    default:
        return false;
    }
}

std::string LibrarySnapshot::smartAlbumIdentifier(PHAssetCollectionSubtype subtype)
{
    std::string code = std::to_string(static_cast<std::int64_t>(subtype));
    return "00000000-0000-0000-0000-" + std::string(12 - code.size(), '0') + code + "/L0/040";
}

namespace {

using Assets = LibrarySnapshot::Assets;

std::int64_t rowOf(const PHAsset& asset)
{
    return static_cast<const StoreAsset&>(asset).row();
}

// The library's order: creation date (none first), then row.
bool comesBefore(const std::shared_ptr<PHAsset>& a, const std::shared_ptr<PHAsset>& b)
{
    const auto& x = a->record().creationDate;
    const auto& y = b->record().creationDate;
    if (x != y) {
        return x < y;
    }
    return rowOf(*a) < rowOf(*b);
}

// Stored originals are relative to the library folder (the database's).
std::string libraryFolder(const SqliteDatabase& db)
{
    return std::filesystem::absolute(std::filesystem::path(db.path()).parent_path()).string();
}

PHAsset::Record readRecord(const SqliteStatement& st, const std::string& folder)
{
    PHAsset::Record r = LibrarySnapshot::assetRecord(st, 1);
    r.originalPath = Originals::resolve(folder, st.columnText(10));
    r.originalFilename = st.columnText(11);
    return r;
}

// `objects`, in row order, put in the library's order. The keys are sorted apart from the objects, so a
// library whose rows are far from date order costs a sort of small values, not a walk over every object
// for each comparison.
std::vector<std::shared_ptr<PHAsset>> inLibraryOrder(std::vector<std::shared_ptr<PHAsset>> objects)
{
    // Objects come in row order, so their position breaks ties as the row does. 16 bytes: the position's
    // top bit says whether there is a date.
    constexpr std::uint64_t kDated = std::uint64_t{1} << 63;
    struct Key {
        double date;
        std::uint64_t slot;
        bool operator<(const Key& k) const
        {
            const bool dated = (slot & kDated) != 0;
            if (dated != ((k.slot & kDated) != 0)) {
                return !dated; // no date first
            }
            if (dated && date != k.date) {
                return date < k.date;
            }
            return slot < k.slot;
        }
    };
    std::vector<Key> keys;
    keys.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& date = objects[i]->record().creationDate;
        keys.push_back(
            {date ? date->timeIntervalSinceReferenceDate() : 0.0, static_cast<std::uint64_t>(i) | (date ? kDated : 0)});
    }
    if (std::is_sorted(keys.begin(), keys.end())) {
        return objects;
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::shared_ptr<PHAsset>> sorted;
    sorted.reserve(objects.size());
    for (const auto& k : keys) {
        sorted.push_back(std::move(objects[static_cast<std::size_t>(k.slot & ~kDated)]));
    }
    return sorted;
}

// The earlier version's list when it holds exactly the same objects (so the same identifiers, order and
// records): a fetch result then still shows this version, which StoreChange checks by list identity.
std::shared_ptr<const Assets> sameOrNew(std::shared_ptr<const Assets> fresh,
                                        const std::shared_ptr<const Assets>& earlier)
{
    if (earlier && *earlier == *fresh) {
        return earlier;
    }
    return fresh;
}

// `list` (in the library's order) without the objects `drop` and with the objects `add`, in one pass.
std::shared_ptr<const Assets> editSorted(const std::shared_ptr<const Assets>& list,
                                         const std::vector<std::shared_ptr<PHAsset>>& drop,
                                         std::vector<std::shared_ptr<PHAsset>> add)
{
    if (drop.empty() && add.empty()) {
        return list;
    }
    std::vector<std::size_t> gone;
    for (const auto& d : drop) {
        const auto at = list->lowerBound(d, comesBefore);
        if (at < list->size() && (*list)[at] == d) {
            gone.push_back(at);
        }
    }
    std::sort(gone.begin(), gone.end());
    std::sort(add.begin(), add.end(), comesBefore);
    // Each new object goes before the first old one it comes before (a dropped one at the same place
    // leaves, so the order is the same either side of it).
    std::vector<std::pair<std::size_t, std::shared_ptr<PHAsset>>> inserted;
    inserted.reserve(add.size());
    for (auto& a : add) {
        inserted.emplace_back(list->lowerBound(a, comesBefore), std::move(a));
    }
    return std::make_shared<const Assets>(list->edited(gone, std::move(inserted)));
}

PHAssetCollection::Record smartRecord(PHAssetCollectionSubtype subtype)
{
    PHAssetCollection::Record r;
    r.localIdentifier = LibrarySnapshot::smartAlbumIdentifier(subtype);
    r.localizedTitle = smartTitle(subtype);
    r.type = PHAssetCollectionType::smartAlbum;
    r.subtype = subtype;
    return r;
}

PHAssetCollection::Record albumRecord(std::string identifier, std::string title)
{
    PHAssetCollection::Record r;
    r.localIdentifier = std::move(identifier);
    r.localizedTitle = std::move(title);
    r.type = PHAssetCollectionType::album;
    r.subtype = PHAssetCollectionSubtype::albumRegular;
    return r;
}

// Above this many touched rows, reading the whole library is cheaper than applying the log.
constexpr std::size_t kLogLimit = 200000;

} // namespace

std::shared_ptr<LibrarySnapshot::Members> LibrarySnapshot::loadedMembers(std::shared_ptr<const Assets> list,
                                                                         std::shared_ptr<const Order> order)
{
    auto members = std::make_shared<Members>();
    members->set({std::move(list), std::move(order)});
    return members;
}

namespace {

std::shared_ptr<PHAsset> atRow(const RowMap<PHAsset>& rows, std::int64_t row)
{
    PHAsset* asset = rows.at(row);
    return asset ? std::static_pointer_cast<PHAsset>(asset->shared_from_this()) : nullptr;
}

} // namespace

LibrarySnapshot::AssetTable LibrarySnapshot::table() const
{
    MutexLock lock(assetsMutex_);
    return assets_;
}

bool LibrarySnapshot::assetsLoaded() const
{
    return table().all != nullptr;
}

std::shared_ptr<PHAsset> LibrarySnapshot::assetAtRow(std::int64_t row) const
{
    const auto rows = table().rows;
    return rows ? atRow(*rows, row) : nullptr;
}

const LibrarySnapshot::Collection* LibrarySnapshot::find(const std::string& identifier) const
{
    auto it = byIdentifier_->find(identifier);
    if (it == byIdentifier_->end()) {
        return nullptr;
    }
    return it->second < smart_.size() ? &smart_[it->second] : &user_[it->second - smart_.size()];
}

void LibrarySnapshot::index()
{
    auto positions = std::make_shared<std::unordered_map<std::string, std::size_t>>();
    positions->reserve(smart_.size() + user_.size());
    for (std::size_t i = 0; i < smart_.size(); ++i) {
        positions->emplace(smart_[i].collection->localIdentifier(), i);
    }
    for (std::size_t i = 0; i < user_.size(); ++i) {
        positions->emplace(user_[i].collection->localIdentifier(), smart_.size() + i);
    }
    byIdentifier_ = std::move(positions);
}

Result<LibrarySnapshot::MemberList> LibrarySnapshot::readMembers(SqliteDatabase& db, std::int64_t albumRow,
                                                                 const Assets* earlier,
                                                                 const std::unordered_set<std::int64_t>* changed) const
{
    auto list = std::make_shared<Assets>();
    auto order = std::make_shared<Order>();
    const auto rows = table().rows;
    // Members keep their order from one version to the next, so the earlier list is walked alongside: its
    // next object (or the one after, when a member left) is usually the member read, which spares a search
    // of the row index for every unchanged member of a large album. Every asset of a snapshot is a
    // StoreAsset made in this file.
    auto next = earlier ? earlier->begin() : Assets::const_iterator();
    const auto end = earlier ? earlier->end() : Assets::const_iterator();
    auto rowAt = [&](Assets::const_iterator at) { return static_cast<const StoreAsset&>(**at).row(); };
    // Without the assets loaded, the members come with their rows' records.
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(rows ? StoreSql::kMembersOfAlbum : StoreSql::kMemberRecordsOfAlbum));
    const int positionColumn = rows ? 1 : 12;
    const std::string folder = rows ? std::string() : libraryFolder(db);
    st->bind(1, albumRow);
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st->step());
        if (!more) {
            break;
        }
        const std::int64_t row = st->columnInt(0);
        std::shared_ptr<PHAsset> asset;
        if (next != end && rowAt(next) != row && std::next(next) != end && rowAt(std::next(next)) == row) {
            ++next; // the earlier member here left the album
        }
        if (next != end && rowAt(next) == row) {
            if (changed != nullptr && !changed->contains(row)) {
                asset = *next;
            }
            ++next;
        }
        if (!asset) {
            asset = rows ? atRow(*rows, row) : made(readRecord(*st, folder), row);
        }
        if (asset) {
            list->push_back(std::move(asset));
            order->push_back({st->columnInt(positionColumn), row});
        }
    }
    return MemberList{std::move(list), std::move(order)};
}

std::optional<LibrarySnapshot::MemberList> LibrarySnapshot::edit(const MemberList& members,
                                                                 const std::vector<MemberEdit>& edits) const
{
    // Each edit copies the chunk it falls in; past a few dozen, reading the album again costs less.
    constexpr std::size_t kMostEdits = 64;
    const auto rows = table().rows;
    if (!rows || !members.list || !members.order || edits.size() > kMostEdits) {
        return std::nullopt;
    }
    Assets list = *members.list;
    Order order = *members.order;
    for (const auto& e : edits) {
        const std::pair<std::int64_t, std::int64_t> key{e.position, e.asset};
        const auto at = order.lowerBound(key, [](const auto& entry, const auto& k) { return entry < k; });
        const bool there = at < order.size() && order[at] == key;
        if (e.kind == MemberEdit::Kind::removed) {
            if (!there) {
                return std::nullopt;
            }
            list = list.edited({at}, {});
            order = order.edited({at}, {});
            continue;
        }
        auto object = atRow(*rows, e.asset);
        if (!object || there != (e.kind == MemberEdit::Kind::changed)) {
            return std::nullopt;
        }
        if (e.kind == MemberEdit::Kind::added) {
            list = list.edited({}, {{at, std::move(object)}});
            order = order.edited({}, {{at, key}});
        } else if (list[at] != object) {
            list = list.edited({at}, {{at, std::move(object)}});
        }
    }
    return MemberList{std::make_shared<const Assets>(std::move(list)), std::make_shared<const Order>(std::move(order))};
}

bool LibrarySnapshot::needsMembers(const PHFetchQuery& query) const
{
    if (query.kind == PHFetchQuery::Kind::allAssets) {
        return !assetsLoaded();
    }
    if (query.kind != PHFetchQuery::Kind::assetsInCollection) {
        return false;
    }
    const auto* c = find(query.collectionIdentifier);
    if (!c) {
        return false;
    }
    // A smart album's list comes with the assets; a user album's on its own.
    return c->collection->assetCollectionType() == PHAssetCollectionType::smartAlbum ? !assetsLoaded()
                                                                                     : !c->members->get();
}

Result<void> LibrarySnapshot::ensureAssets(SqliteDatabase& db) const
{
    if (assetsLoaded()) {
        return Result<void>::success();
    }
    VISTELLO_ASSIGN_OR_RETURN(auto read, readAssets(db, nullptr));
    // Installed with the smart albums' lists under one lock: nobody sees the assets without them.
    MutexLock lock(assetsMutex_);
    if (!assets_.all) {
        fillSmartAlbums(read.all, nullptr);
        all_->set({read.all, nullptr});
        assets_ = std::move(read);
    }
    return Result<void>::success();
}

Result<void> LibrarySnapshot::loadMembers(SqliteDatabase& db, const std::string& identifier) const
{
    const auto* c = identifier.empty() ? nullptr : find(identifier);
    if (!c || c->collection->assetCollectionType() == PHAssetCollectionType::smartAlbum) {
        return ensureAssets(db);
    }
    if (c->members->get()) {
        return Result<void>::success();
    }
    if (!assetsLoaded()) {
        // Read with the members' rows: the rest of the library stays unread.
        VISTELLO_ASSIGN_OR_RETURN(auto members, readMembers(db, c->row));
        c->members->set(std::move(members));
        return Result<void>::success();
    }
    // A process that looks at one album or two reads just those; one that walks the albums (a host
    // showing them all) reads the rest in one pass after the first few, rather than one read transaction
    // and query for each of a thousand albums.
    constexpr int kSingleReads = 4;
    if (singleReads_.fetch_add(1, std::memory_order_relaxed) >= kSingleReads) {
        return readAllMembers(db);
    }
    VISTELLO_ASSIGN_OR_RETURN(auto members, readMembers(db, c->row));
    c->members->set(std::move(members));
    return Result<void>::success();
}

Result<void> LibrarySnapshot::readAllMembers(SqliteDatabase& db) const
{
    const auto rows = table().rows;
    if (!rows) {
        return Result<void>::success();
    }
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAllMembers));
    // Albums in ascending rows, as the read: each is filled while the read is in its rows.
    auto album = user_.begin();
    std::shared_ptr<Assets> list;
    std::shared_ptr<Order> order;
    // Whether the rows being read belong to `album` and it still needs its list: asked once per album.
    bool filling = album != user_.end() && !album->members->get();
    std::int64_t fillingRow = album != user_.end() ? album->row : 0;
    auto finish = [&] {
        if (list) {
            album->members->set({std::move(list), std::move(order)});
            list = nullptr;
            order = nullptr;
        }
    };
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            break;
        }
        const std::int64_t albumRow = st.columnInt(0);
        if (albumRow != fillingRow) {
            finish();
            while (album != user_.end() && album->row < albumRow) {
                ++album;
            }
            filling = album != user_.end() && album->row == albumRow && !album->members->get();
            fillingRow = albumRow;
        }
        if (!filling) {
            continue; // not an album of this version, or one already read
        }
        if (!list) {
            list = std::make_shared<Assets>();
            order = std::make_shared<Order>();
        }
        const std::int64_t row = st.columnInt(1);
        if (auto asset = atRow(*rows, row)) {
            list->push_back(std::move(asset));
            order->push_back({st.columnInt(2), row});
        }
    }
    if (album != user_.end()) {
        finish();
    }
    // Albums without members.
    for (const auto& c : user_) {
        if (!c.members->get()) {
            c.members->set(MemberList{std::make_shared<Assets>(), std::make_shared<Order>()});
        }
    }
    return Result<void>::success();
}

Result<LibrarySnapshot::AssetTable> LibrarySnapshot::readAssets(SqliteDatabase& db, const LibrarySnapshot* same) const
{
    const AssetTable earlier = same ? same->table() : AssetTable{};
    std::vector<std::shared_ptr<PHAsset>> objects;
    {
        // Room for every row at once (the highest row, a look at the end of the table): growing the list
        // step by step would touch twice its memory. Rows left out by deletions cost address space only.
        VISTELLO_ASSIGN_OR_RETURN(auto highest, db.prepare(StoreSql::kHighestAssetRow));
        VISTELLO_TRY(highest.step());
        constexpr std::int64_t kReserveAtMost = std::int64_t{1} << 26;
        objects.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(highest.columnInt(0), 0, kReserveAtMost)));
    }
    // Read in row order, which walks the table once, and put in the library's order here: three times
    // faster than the store following its date index to every row, and the rows mostly come in date
    // order already.
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAssetsInRowOrder));
    const std::string folder = libraryFolder(db);
    const ArenaAllocator<StoreAsset> allocator(std::make_shared<ObjectArena>());
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            break;
        }
        const std::int64_t row = st.columnInt(0);
        PHAsset::Record r = readRecord(st, folder);
        std::shared_ptr<PHAsset> object;
        if (earlier.rows) {
            auto old = atRow(*earlier.rows, row);
            if (old && old->record() == r) {
                object = std::move(old);
            }
        }
        if (!object) {
            object = madeObject(row);
        }
        if (!object) {
            object = std::allocate_shared<StoreAsset>(allocator, std::move(r), row);
        }
        objects.push_back(std::move(object));
    }
    auto index = std::make_shared<const RowIndex>(
        RowIndex::build(objects | std::views::transform([](const std::shared_ptr<PHAsset>& object) {
                            return std::pair<std::int64_t, PHAsset*>(rowOf(*object), object.get());
                        })));
    auto all = std::make_shared<const Assets>(inLibraryOrder(std::move(objects)));
    return AssetTable{std::move(index), sameOrNew(std::move(all), earlier.all)};
}

void LibrarySnapshot::fillSmartAlbums(const std::shared_ptr<const Assets>& all, const LibrarySnapshot* same) const
{
    // One pass over the assets fills the eight lists.
    const auto& subtypes = smartSubtypes();
    std::vector<std::shared_ptr<Assets>> lists;
    for (std::size_t i = 0; i < subtypes.size(); ++i) {
        lists.push_back(std::make_shared<Assets>());
    }
    for (const auto& a : *all) {
        for (std::size_t i = 0; i < subtypes.size(); ++i) {
            if (smartAlbumContains(subtypes[i], *a)) {
                lists[i]->push_back(a);
            }
        }
    }
    for (std::size_t i = 0; i < subtypes.size(); ++i) {
        std::shared_ptr<const Assets> list = std::move(lists[i]);
        // Usually every asset is a picture or a video: the user library is then the list of all assets
        // itself, kept once.
        if (subtypes[i] == PHAssetCollectionSubtype::smartAlbumUserLibrary && list->size() == all->size()) {
            list = all;
        }
        const auto* earlier = same ? same->find(smart_[i].collection->localIdentifier()) : nullptr;
        auto kept = sameOrNew(std::move(list), earlier ? earlier->members->get() : nullptr);
        // Once: the list may be shared with a version that read it already.
        smart_[i].members->set({std::move(kept), nullptr});
    }
}

Result<std::shared_ptr<const LibrarySnapshot>> LibrarySnapshot::load(SqliteDatabase& db, std::uint64_t token,
                                                                     std::uint64_t version,
                                                                     const LibrarySnapshot* previous, Reading reading,
                                                                     std::shared_ptr<VersionReader> reader)
{
    auto snap = std::make_shared<LibrarySnapshot>();
    snap->token_ = token;
    snap->version_ = version;
    snap->reader_ = std::move(reader);
    const LibrarySnapshot* same = previous && previous->token_ == token ? previous : nullptr;
    // A process that fetched assets keeps them loaded (its fetch results are compared with this version).
    const bool withAssets = reading == Reading::everything || (previous && previous->assetsLoaded());

    auto reuseCollection = [&](PHAssetCollection::Record record) {
        if (same) {
            if (const auto* c = same->find(record.localIdentifier); c && c->collection->record() == record) {
                return c->collection;
            }
        }
        return std::make_shared<PHAssetCollection>(std::move(record));
    };
    for (auto subtype : smartSubtypes()) {
        snap->smart_.push_back({reuseCollection(smartRecord(subtype)), 0, std::make_shared<Members>()});
    }
    {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAllAlbums));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
            if (!more) {
                break;
            }
            Collection c;
            c.row = st.columnInt(0);
            c.collection = reuseCollection(albumRecord(st.columnText(1), st.columnText(2)));
            c.members = std::make_shared<Members>();
            snap->user_.push_back(std::move(c));
        }
    }
    snap->index();
    {
        VISTELLO_ASSIGN_OR_RETURN(const auto counts, readCounts(db));
        snap->countLists(counts, nullptr);
    }
    if (!withAssets) {
        return std::shared_ptr<const LibrarySnapshot>(std::move(snap));
    }
    {
        VISTELLO_ASSIGN_OR_RETURN(auto table, snap->readAssets(db, same));
        snap->fillSmartAlbums(table.all, same);
        snap->all_->set({table.all, nullptr});
        MutexLock lock(snap->assetsMutex_);
        snap->assets_ = std::move(table);
    }
    // Albums whose members the previous version had loaded (in this process, fetch results show them) are
    // loaded now, while the store shows this version.
    if (previous) {
        for (const auto& c : snap->user_) {
            const auto* old = previous->find(c.collection->localIdentifier());
            if (old && old->members->get()) {
                const auto* earlier = same ? same->find(c.collection->localIdentifier()) : nullptr;
                VISTELLO_ASSIGN_OR_RETURN(auto members, snap->readMembers(db, c.row));
                members.list = sameOrNew(std::move(members.list), earlier ? earlier->members->get() : nullptr);
                c.members->set(std::move(members));
            }
        }
    }
    return std::shared_ptr<const LibrarySnapshot>(std::move(snap));
}

Result<std::vector<std::shared_ptr<PHAsset>>>
LibrarySnapshot::readIdentifierPrefix(SqliteDatabase& db, const std::string& prefix, const LibrarySnapshot* loaded)
{
    // Identifiers are made of upper-case hex digits, dashes and slashes, so the prefix is looked up in
    // upper case, as a range of the index: [prefix, prefix + DEL).
    const std::string low = asciiUppercase(prefix);
    const AssetTable known = loaded ? loaded->table() : AssetTable{};
    std::vector<std::shared_ptr<PHAsset>> found;
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAssetsInIdentifierRange));
    st.bind(1, low).bind(2, low + '\x7f');
    const std::string folder = libraryFolder(db);
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            break;
        }
        const std::int64_t row = st.columnInt(0);
        PHAsset::Record r = readRecord(st, folder);
        auto object = known.rows ? atRow(*known.rows, row) : nullptr;
        if (!object || object->record() != r) {
            object = std::make_shared<StoreAsset>(std::move(r), row);
        }
        found.push_back(std::move(object));
    }
    return found;
}

Result<std::optional<TouchedRows>> LibrarySnapshot::readLog(SqliteDatabase& db, std::uint64_t from, std::uint64_t to)
{
    const std::optional<TouchedRows> none;
    {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kLogStart));
        VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
        if (!found || static_cast<std::uint64_t>(st.columnInt(0)) > from + 1) {
            return none;
        }
    }
    TouchedRows touched;
    std::size_t count = 0;
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kChangedRows));
    st.bind(1, static_cast<std::int64_t>(from)).bind(2, static_cast<std::int64_t>(to));
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            break;
        }
        if (++count > kLogLimit) {
            return none;
        }
        const auto row = st.columnInt(1);
        switch (st.columnInt(0)) {
        case 1:
            touched.assets.insert(row);
            break;
        case 2:
            touched.albums.insert(row);
            break;
        case 3:
            touched.memberships.insert(row);
            break;
        default:
            return none; // written by a newer build: start over
        }
    }
    VISTELLO_ASSIGN_OR_RETURN(auto members, db.prepare(StoreSql::kMemberChanges));
    members.bind(1, static_cast<std::int64_t>(from)).bind(2, static_cast<std::int64_t>(to));
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, members.step());
        if (!more) {
            break;
        }
        if (++count > kLogLimit) {
            return none;
        }
        touched.memberEdits[members.columnInt(0)].push_back(
            {members.columnInt(1), members.columnInt(2),
             members.columnInt(3) != 0 ? MemberEdit::Kind::added : MemberEdit::Kind::removed});
    }
    return std::optional<TouchedRows>(std::move(touched));
}

Result<std::shared_ptr<const LibrarySnapshot>> LibrarySnapshot::derive(SqliteDatabase& db, std::uint64_t version,
                                                                       const LibrarySnapshot& previous,
                                                                       const TouchedRows& touched,
                                                                       std::shared_ptr<VersionReader> reader)
{
    auto snap = std::make_shared<LibrarySnapshot>();
    snap->token_ = previous.token_;
    snap->version_ = version;
    snap->reader_ = std::move(reader);
    const AssetTable before = previous.table();
    std::unordered_set<std::int64_t> changedAssets; // still there, with another record
    if (before.all) {
        VISTELLO_ASSIGN_OR_RETURN(changedAssets, snap->deriveAssets(db, previous, before, touched));
    } else if (touched.assets.empty()) {
        // No asset changed: the library's lists are the previous version's, read or not.
        snap->smart_ = previous.smart_;
        snap->all_ = previous.all_;
    } else {
        // Nothing of the assets was loaded, so nothing to bring up to date: this version loads them on
        // first need, and its smart albums' lists with them. Which touched rows kept their record is not
        // known without them, so albums holding any of them are read again.
        for (const auto& c : previous.smart_) {
            snap->smart_.push_back({c.collection, 0, std::make_shared<Members>()});
        }
        changedAssets = touched.assets;
    }
    VISTELLO_TRY(snap->deriveAlbums(db, previous, touched, changedAssets));
    if (!touched.assets.empty() || !touched.albums.empty() || !touched.memberships.empty()) {
        VISTELLO_ASSIGN_OR_RETURN(const auto counts, readCounts(db));
        snap->countLists(counts, &previous);
    }
    if (!touched.albums.empty()) {
        snap->index();
    } else {
        // The same collections, the same objects, in the same places: the previous version's index and
        // the lists fetched from it (sorting a thousand titles in the user's collation takes a while) hold
        // for this one.
        snap->byIdentifier_ = previous.byIdentifier_;
        auto cache = [&] {
            MutexLock lock(previous.cacheMutex_);
            return previous.collectionCache_;
        }();
        MutexLock lock(snap->cacheMutex_);
        snap->collectionCache_ = std::move(cache);
    }
    return std::shared_ptr<const LibrarySnapshot>(std::move(snap));
}

Result<std::unordered_set<std::int64_t>> LibrarySnapshot::deriveAssets(SqliteDatabase& db,
                                                                       const LibrarySnapshot& previous,
                                                                       const AssetTable& before,
                                                                       const TouchedRows& touched)
{
    AssetTable table = before;

    // Assets: the touched rows read again. Unchanged records keep their objects.
    std::vector<std::shared_ptr<PHAsset>> dropped, added;
    std::vector<std::pair<std::int64_t, std::shared_ptr<PHAsset>>> rowChanges; // null: deleted
    std::unordered_set<std::int64_t> changedAssets;                            // still there, with another record
    if (!touched.assets.empty()) {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAssetById));
        const std::string folder = libraryFolder(db);
        for (auto row : touched.assets) {
            VISTELLO_TRY(st.reset());
            st.bind(1, row);
            auto old = atRow(*before.rows, row);
            VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
            if (found) {
                PHAsset::Record r = readRecord(st, folder);
                if (old && old->record() == r) {
                    continue;
                }
                auto object = std::make_shared<StoreAsset>(std::move(r), row);
                if (old) {
                    dropped.push_back(old);
                    changedAssets.insert(row);
                }
                added.push_back(object);
                rowChanges.emplace_back(row, std::move(object));
            } else if (old) {
                dropped.push_back(old);
                rowChanges.emplace_back(row, nullptr);
            }
        }
    }
    if (!rowChanges.empty()) {
        std::vector<std::pair<std::int64_t, PHAsset*>> changes;
        changes.reserve(rowChanges.size());
        for (const auto& [row, object] : rowChanges) {
            changes.emplace_back(row, object.get());
        }
        table.rows = std::make_shared<const RowIndex>(before.rows->edited(std::move(changes)));
        table.all = editSorted(before.all, dropped, added);
    }

    {
        MutexLock lock(assetsMutex_);
        assets_ = table;
    }
    all_ = table.all == before.all ? previous.all_ : loadedMembers(table.all);

    // Smart albums: only those an old or new object of a touched row belongs to are edited.
    for (std::size_t i = 0; i < previous.smart_.size(); ++i) {
        const auto subtype = smartSubtypes()[i];
        std::vector<std::shared_ptr<PHAsset>> out, in;
        for (const auto& d : dropped) {
            if (smartAlbumContains(subtype, *d)) {
                out.push_back(d);
            }
        }
        for (const auto& a : added) {
            if (smartAlbumContains(subtype, *a)) {
                in.push_back(a);
            }
        }
        auto list = previous.smart_[i].members->get();
        if (subtype == PHAssetCollectionSubtype::smartAlbumUserLibrary && list == before.all &&
            out.size() == dropped.size() && in.size() == added.size()) {
            // Still every asset: it stays the all-assets list, edited once above.
            smart_.push_back({previous.smart_[i].collection, 0,
                              table.all == list ? previous.smart_[i].members : loadedMembers(table.all)});
            continue;
        }
        auto edited = editSorted(list, out, std::move(in));
        smart_.push_back(
            {previous.smart_[i].collection, 0, edited == list ? previous.smart_[i].members : loadedMembers(edited)});
    }

    return changedAssets;
}

Result<void> LibrarySnapshot::deriveAlbums(SqliteDatabase& db, const LibrarySnapshot& previous,
                                           const TouchedRows& touched,
                                           const std::unordered_set<std::int64_t>& changedAssets)
{
    // User albums: touched rows read again; member lists of albums whose members or members' records
    // changed are edited (or, when the edits do not fit, read again) when loaded, else left to load on
    // first fetch.
    std::unordered_set<std::int64_t> stale = touched.memberships;
    auto edits = touched.memberEdits;
    if (!changedAssets.empty()) {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAlbumsOfAsset));
        for (auto row : changedAssets) {
            VISTELLO_TRY(st.reset());
            st.bind(1, row);
            while (true) {
                VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
                if (!more) {
                    break;
                }
                stale.insert(st.columnInt(0));
                edits[st.columnInt(0)].push_back({row, st.columnInt(1), MemberEdit::Kind::changed});
            }
        }
    }
    std::vector<Collection> albums;
    albums.reserve(previous.user_.size() + touched.albums.size());
    {
        std::vector<std::int64_t> fresh; // touched rows not in the previous version
        std::unordered_set<std::int64_t> known;
        for (const auto& c : previous.user_) {
            known.insert(c.row);
        }
        for (auto row : touched.albums) {
            if (!known.contains(row)) {
                fresh.push_back(row);
            }
        }
        std::sort(fresh.begin(), fresh.end());
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAlbumById));
        auto reread = [&](std::int64_t row, const Collection* old) -> Result<void> {
            VISTELLO_TRY(st.reset());
            st.bind(1, row);
            VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
            if (!found) {
                return Result<void>::success(); // deleted
            }
            auto record = albumRecord(st.columnText(0), st.columnText(1));
            Collection c;
            c.row = row;
            c.collection = old && old->collection->record() == record
                               ? old->collection
                               : std::make_shared<PHAssetCollection>(std::move(record));
            c.members = old ? old->members : std::make_shared<Members>();
            albums.push_back(std::move(c));
            return Result<void>::success();
        };
        std::size_t f = 0;
        for (const auto& c : previous.user_) {
            while (f < fresh.size() && fresh[f] < c.row) {
                VISTELLO_TRY(reread(fresh[f++], nullptr));
            }
            if (touched.albums.contains(c.row)) {
                VISTELLO_TRY(reread(c.row, &c));
            } else {
                albums.push_back(c);
            }
        }
        while (f < fresh.size()) {
            VISTELLO_TRY(reread(fresh[f++], nullptr));
        }
    }
    for (auto& c : albums) {
        if (!stale.contains(c.row)) {
            continue;
        }
        const auto members = c.members->getWithOrder();
        if (!members.list) {
            c.members = std::make_shared<Members>(); // never fetched: loaded on first fetch
            continue;
        }
        std::optional<MemberList> fresh;
        if (auto it = edits.find(c.row); it != edits.end()) {
            fresh = edit(members, it->second);
        }
        if (!fresh) {
            VISTELLO_ASSIGN_OR_RETURN(fresh, readMembers(db, c.row, members.list.get(), &changedAssets));
        }
        fresh->list = sameOrNew(std::move(fresh->list), members.list);
        if (fresh->list != members.list || !members.order || *fresh->order != *members.order) {
            c.members = loadedMembers(std::move(fresh->list), std::move(fresh->order));
        }
    }
    user_ = std::move(albums);
    return Result<void>::success();
}

std::shared_ptr<const LibrarySnapshot::Collections> LibrarySnapshot::collections(const PHFetchQuery& query) const
{
    MutexLock lock(cacheMutex_);
    for (const auto& [q, result] : collectionCache_) {
        if (q == query) {
            return result;
        }
    }
    std::vector<std::shared_ptr<PHAssetCollection>> list;
    if (query.collectionType == PHAssetCollectionType::smartAlbum) {
        for (const auto& c : smart_) {
            if (query.collectionSubtype == PHAssetCollectionSubtype::any ||
                query.collectionSubtype == c.collection->assetCollectionSubtype()) {
                list.push_back(c.collection);
            }
        }
    } else if (query.collectionType == PHAssetCollectionType::album &&
               (query.collectionSubtype == PHAssetCollectionSubtype::any ||
                query.collectionSubtype == PHAssetCollectionSubtype::albumRegular)) {
        for (const auto& c : user_) {
            list.push_back(c.collection);
        }
    }
    if (!query.sortKeys.empty()) {
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            for (const auto& [key, ascending] : query.sortKeys) {
                if (key != "localizedTitle") {
                    continue;
                }
                std::string x = a->localizedTitle().value_or("");
                std::string y = b->localizedTitle().value_or("");
                int c = compareTitles(x, y);
                if (c != 0) {
                    return ascending ? c < 0 : c > 0;
                }
            }
            return false;
        });
    }
    auto out = std::make_shared<const Collections>(std::move(list));
    collectionCache_.emplace_back(query, out);
    return out;
}

std::shared_ptr<const LibrarySnapshot::Assets> LibrarySnapshot::assets(const PHFetchQuery& query) const
{
    std::shared_ptr<const Assets> base;
    if (query.kind == PHFetchQuery::Kind::allAssets) {
        base = table().all;
        if (!base) {
            base = std::make_shared<const Assets>();
        }
    } else {
        const auto* c = find(query.collectionIdentifier);
        base = c ? c->members->get() : nullptr;
        if (!base) {
            base = std::make_shared<const Assets>();
        }
    }
    bool sorted = false;
    for (const auto& [key, ascending] : query.sortKeys) {
        sorted = sorted || key == "creationDate";
    }
    if (!sorted) {
        return base;
    }
    std::vector<std::shared_ptr<PHAsset>> list(base->begin(), base->end());
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        for (const auto& [key, ascending] : query.sortKeys) {
            if (key == "creationDate" && a->creationDate() != b->creationDate()) {
                return ascending ? a->creationDate() < b->creationDate() : a->creationDate() > b->creationDate();
            }
        }
        return false;
    });
    return std::make_shared<const Assets>(std::move(list));
}

Result<LibrarySnapshot::StoreCounts> LibrarySnapshot::readCounts(SqliteDatabase& db)
{
    StoreCounts counts;
    for (auto [sql, into] :
         {std::pair{StoreSql::kAlbumCounts, &counts.albums}, std::pair{StoreSql::kLibraryCounts, &counts.lists}}) {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(sql));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st->step());
            if (!more) {
                break;
            }
            // A count below zero is a damaged store's: none rather than a negative size.
            (*into)[st->columnInt(0)].add(st->columnInt(1), std::max<std::int64_t>(0, st->columnInt(2)));
        }
    }
    return counts;
}

void LibrarySnapshot::countLists(const StoreCounts& counts, const LibrarySnapshot* previous)
{
    auto countsOf = [](const std::unordered_map<std::int64_t, MediaCounts>& map, std::int64_t key) {
        const auto it = map.find(key);
        return it == map.end() ? MediaCounts{} : it->second;
    };
    for (std::size_t i = 0; i < smart_.size(); ++i) {
        if (!previous || i >= previous->smart_.size() || previous->smart_[i].members != smart_[i].members) {
            smart_[i].members->counts =
                countsOf(counts.lists, static_cast<std::int64_t>(smart_[i].collection->assetCollectionSubtype()));
        }
    }
    if (!previous || previous->all_ != all_) {
        all_->counts = countsOf(counts.lists, 0);
    }
    for (auto& c : user_) {
        const auto* old = previous ? previous->find(c.collection->localIdentifier()) : nullptr;
        if (!old || old->members != c.members) {
            c.members->counts = countsOf(counts.albums, c.row);
        }
    }
}

const std::shared_ptr<LibrarySnapshot::Members>* LibrarySnapshot::membersOf(const PHFetchQuery& query) const
{
    if (query.kind == PHFetchQuery::Kind::allAssets) {
        return &all_;
    }
    if (query.kind != PHFetchQuery::Kind::assetsInCollection) {
        return nullptr;
    }
    const auto* c = find(query.collectionIdentifier);
    return c ? &c->members : nullptr;
}

bool LibrarySnapshot::isSmart(const PHFetchQuery& query) const
{
    const auto* c = query.kind == PHFetchQuery::Kind::assetsInCollection ? find(query.collectionIdentifier) : nullptr;
    return c && c->collection->assetCollectionType() == PHAssetCollectionType::smartAlbum;
}

MediaCounts LibrarySnapshot::counts(const PHFetchQuery& query) const
{
    const auto* members = membersOf(query);
    return members ? (*members)->counts : MediaCounts{};
}

const void* LibrarySnapshot::listIdentity(const PHFetchQuery& query) const
{
    const auto* members = membersOf(query);
    return members ? members->get() : nullptr;
}

std::shared_ptr<PHAsset> LibrarySnapshot::madeObject(std::int64_t row) const
{
    auto made = made_.lock();
    const auto it = made->byRow.find(row);
    return it == made->byRow.end() ? nullptr : it->second.lock();
}

std::shared_ptr<PHAsset> LibrarySnapshot::made(PHAsset::Record record, std::int64_t row) const
{
    auto made = made_.lock();
    auto& slot = made->byRow[row];
    if (auto object = slot.lock()) {
        return object; // this version's record, so the same one
    }
    std::shared_ptr<PHAsset> object = std::make_shared<StoreAsset>(std::move(record), row);
    slot = object;
    if (made->byRow.size() > made->sweepAt) {
        std::erase_if(made->byRow, [](const auto& entry) { return entry.second.expired(); });
        made->sweepAt = std::max<std::size_t>(64, 2 * made->byRow.size());
    }
    return object;
}

namespace {

bool sortsByDate(const PHFetchQuery& query)
{
    return std::any_of(query.sortKeys.begin(), query.sortKeys.end(),
                       [](const auto& key) { return key.first == "creationDate"; });
}

} // namespace

Result<std::shared_ptr<const LibrarySnapshot::Assets>> LibrarySnapshot::readList(const PHFetchQuery& query) const
{
    if (needsMembers(query)) {
        if (!reader_) {
            return vistello::Error::fromMessage("", "this version of the library can no longer be read");
        }
        auto read = reader_->read([&](SqliteDatabase& db) {
            return loadMembers(db, query.kind == PHFetchQuery::Kind::allAssets ? std::string()
                                                                               : query.collectionIdentifier);
        });
        if (!read) {
            return reader_->explained(std::move(read).error());
        }
    }
    return assets(query);
}

namespace {

// How a list is read in order from its index: the statement's parts for the library's order (creation date,
// none first, then row; a smart album also its condition, on the index that carries the condition's columns)
// or an album's (position, then row).
struct ListOrder {
    bool album = false;
    std::optional<PHAssetCollectionSubtype> smart; // the smart album's condition
    const char* index = "assets_order";

    std::string columns() const
    {
        return std::string("SELECT ") + StoreSql::kRecordColumns + (album ? ", m.position" : ", a.creation_date");
    }
    std::string orderBy(const char* alias, bool backwards) const
    {
        const std::string key = album ? "position" : "creation_date";
        const std::string row = album ? "asset_id" : "id";
        const char* dir = backwards ? " DESC" : "";
        return std::string(" ORDER BY ") + alias + key + dir + ", " + alias + row + dir;
    }
    std::string from() const
    {
        return album ? " FROM album_members m JOIN assets a ON a.id = m.asset_id WHERE m.album_id = ?3"
                     : std::string(" FROM assets a INDEXED BY ") + index + " WHERE 1";
    }
    std::string withCondition(const std::string& alias) const
    {
        return smart ? " AND " + StoreSql::smartAlbumCondition(*smart, alias) : std::string();
    }

    // Rows `from` (counted from the start, or from the end when backwards) onwards: the rows skipped are counted
    // in a covering index, and only the rows read are looked up.
    std::string atOffset(bool backwards) const
    {
        if (album) {
            return columns() + from() + " AND (m.position, m.asset_id) " + (backwards ? "<=" : ">=") +
                   " (SELECT position, asset_id FROM album_members WHERE album_id = ?3" + orderBy("", backwards) +
                   " LIMIT 1 OFFSET ?2)" + orderBy("m.", backwards) + " LIMIT ?1";
        }
        return columns() + " FROM assets a WHERE a.id IN (SELECT b.id FROM assets b INDEXED BY " + index + " WHERE 1" +
               withCondition("b.") + orderBy("b.", backwards) + " LIMIT ?1 OFFSET ?2)" + orderBy("a.", backwards);
    }
    // Rows of the day ?5 and after (before when backwards) from row ?2 of it: the index from the date ?4 on
    // the near side of the day, the rows before the day there passed over by their day.
    std::string atDay(bool backwards) const
    {
        return columns() + " FROM assets a WHERE a.id IN (SELECT b.id FROM assets b INDEXED BY " + index +
               " WHERE b.creation_date " + (backwards ? "<= ?4" : ">= ?4") + " AND " + orderDayOf("b.creation_date") +
               (backwards ? " <= ?5" : " >= ?5") + withCondition("b.") + orderBy("b.", backwards) +
               " LIMIT ?1 OFFSET ?2)" + orderBy("a.", backwards);
    }
    // Rows after the key ?4, ?5 (before it when backwards).
    std::string nextTo(bool backwards) const
    {
        const std::string key = album ? "(m.position, m.asset_id)" : "(a.creation_date, a.id)";
        return columns() + from() + withCondition("a.") + " AND " + key + (backwards ? " < " : " > ") + "(?4, ?5)" +
               orderBy(album ? "m." : "a.", backwards) + " LIMIT ?1";
    }
};

} // namespace

Result<LibrarySnapshot::Range> LibrarySnapshot::readOrdered(const PHFetchQuery& query, const ReadFrom& from,
                                                            std::int64_t n, bool backwards) const
{
    Range out;
    if (!membersOf(query) || n <= 0 || from.offset < 0 || !reader_) {
        return out;
    }
    ListOrder order;
    const Collection* album = nullptr;
    if (isSmart(query)) {
        order.smart = find(query.collectionIdentifier)->collection->assetCollectionSubtype();
        order.index = "assets_order_kind";
    } else if (query.kind != PHFetchQuery::Kind::allAssets) {
        album = find(query.collectionIdentifier);
        order.album = true;
    }
    std::string sql;
    switch (from.kind) {
    case ReadFrom::Kind::offset:
        sql = order.atOffset(backwards);
        break;
    case ReadFrom::Kind::day:
        if (album) {
            return out;
        }
        sql = order.atDay(backwards);
        break;
    case ReadFrom::Kind::key:
        sql = order.nextTo(backwards);
        break;
    }
    auto read = reader_->read([&](SqliteDatabase& db) -> Result<Range> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(sql));
        st->bind(1, n);
        if (from.kind == ReadFrom::Kind::key) {
            st->bind(4, from.key.value).bind(5, from.key.row);
        } else {
            st->bind(2, from.offset);
        }
        if (from.kind == ReadFrom::Kind::day) {
            st->bind(4, from.bound).bind(5, from.day);
        }
        if (album) {
            st->bind(3, album->row);
        }
        const std::string folder = libraryFolder(db);
        constexpr int kKeyColumn = 12; // after the record's columns
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st->step());
            if (!more) {
                break;
            }
            const OrderKey at{st->columnOptionalDouble(kKeyColumn), st->columnInt(0)};
            if (out.objects.empty()) {
                out.first = at;
            }
            out.last = at;
            out.objects.push_back(made(readRecord(*st, folder), at.row));
        }
        return out;
    });
    if (!read) {
        return reader_->explained(std::move(read).error());
    }
    return read;
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>>
LibrarySnapshot::readDayAt(const PHFetchQuery& query, std::int64_t position, bool backwards) const
{
    using Found = std::optional<std::pair<std::int64_t, std::int64_t>>;
    if (!keepsLibraryOrder(query) || !reader_) {
        return Found();
    }
    const std::int64_t list =
        isSmart(query)
            ? static_cast<std::int64_t>(find(query.collectionIdentifier)->collection->assetCollectionSubtype())
            : 0;
    auto read = reader_->read([&](SqliteDatabase& db) -> Result<Found> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(backwards ? "SELECT day, assets FROM library_day_counts WHERE "
                                                                 "list = ?1 AND assets > 0 ORDER BY day DESC"
                                                               : "SELECT day, assets FROM library_day_counts WHERE "
                                                                 "list = ?1 AND assets > 0 ORDER BY day"));
        st->bind(1, list);
        std::int64_t before = 0;
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st->step());
            if (!more) {
                return Found();
            }
            const std::int64_t assets = st->columnInt(1);
            if (position - before < assets) {
                return Found(std::in_place, st->columnInt(0), position - before);
            }
            before += assets;
        }
    });
    if (!read) {
        return reader_->explained(std::move(read).error());
    }
    return read;
}

Result<LibrarySnapshot::Range> LibrarySnapshot::readRange(const PHFetchQuery& query, std::int64_t from, std::int64_t n,
                                                          bool fromEnd) const
{
    // Far from the end read from, the day that holds the position is found in the kept counts by day, and the
    // index walked from there: a day's rows instead of every row before it. Counts that cannot be read, that
    // do not fit the rows (fewer rows than asked come back), or a position among the rows without a date: the
    // rows are counted from the end.
    constexpr std::int64_t kCountedUpTo = 1024;
    constexpr auto kLargestDay = static_cast<std::int64_t>(kLargestCountedDate / 86400);
    if (from > kCountedUpTo && keepsLibraryOrder(query)) {
        auto day = readDayAt(query, from, fromEnd);
        if (day && day.value() && day.value()->first > -kLargestDay && day.value()->first < kLargestDay) {
            ReadFrom at{ReadFrom::Kind::day, day.value()->second, day.value()->first, 0, {}};
            at.bound = static_cast<double>(at.day + (fromEnd ? 1 : -1)) * 86400;
            auto read = readOrdered(query, at, n, fromEnd);
            if (read && static_cast<std::int64_t>(read->objects.size()) == n) {
                return read;
            }
        }
    }
    return readOrdered(query, ReadFrom{ReadFrom::Kind::offset, from, 0, 0, {}}, n, fromEnd);
}

Result<LibrarySnapshot::Range> LibrarySnapshot::readNextTo(const PHFetchQuery& query, const OrderKey& key,
                                                           std::int64_t n, bool backwards) const
{
    // Rows without a date come first in row order: a key among them is not one the index can start from.
    if (!key.value) {
        return Range{};
    }
    return readOrdered(query, ReadFrom{ReadFrom::Kind::key, 0, 0, 0, key}, n, backwards);
}

Result<bool> LibrarySnapshot::readContains(const PHFetchQuery& query, const std::string& identifier) const
{
    const auto* members = membersOf(query);
    if (!members || !reader_) {
        return false;
    }
    std::string sql;
    const Collection* album = nullptr;
    if (query.kind == PHFetchQuery::Kind::allAssets) {
        sql = "SELECT 1 FROM assets a WHERE a.identifier = ?1";
    } else if (isSmart(query)) {
        sql = "SELECT 1 FROM assets a WHERE a.identifier = ?1 AND " +
              StoreSql::smartAlbumCondition(find(query.collectionIdentifier)->collection->assetCollectionSubtype());
    } else {
        album = find(query.collectionIdentifier);
        sql = "SELECT 1 FROM album_members WHERE album_id = ?2 AND asset_id = (SELECT id FROM assets WHERE "
              "identifier = ?1)";
    }
    auto found = reader_->read([&](SqliteDatabase& db) -> Result<bool> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(sql));
        st->bind(1, identifier);
        if (album) {
            st->bind(2, album->row);
        }
        return st->step();
    });
    if (!found) {
        return reader_->explained(std::move(found).error());
    }
    return found;
}

std::shared_ptr<PHFetchResult<PHAsset>> LibrarySnapshot::fetchAssets(const PHFetchQuery& query) const
{
    if (!sortsByDate(query)) {
        return std::make_shared<StoreFetchResult>(shared_from_this(), query);
    }
    // A sorted list is made at once from the whole one.
    if (auto read = readList(query); !read) {
        vistello::noteFailure(read.error());
    }
    return std::make_shared<PHFetchResult<PHAsset>>(assets(query), token_, version_, query);
}

Result<std::optional<TouchedRows>> LibrarySnapshot::readLogSince(std::uint64_t from) const
{
    if (!reader_) {
        return std::optional<TouchedRows>();
    }
    auto read = reader_->read([&](SqliteDatabase& db) { return readLog(db, from, version_); });
    if (!read) {
        return reader_->explained(std::move(read).error());
    }
    return read;
}

Result<std::optional<PHAsset::Record>> LibrarySnapshot::readRecordAt(std::int64_t row) const
{
    if (!reader_) {
        return vistello::Error::fromMessage("", "this version of the library can no longer be read");
    }
    auto read = reader_->read([&](SqliteDatabase& db) -> Result<std::optional<PHAsset::Record>> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(StoreSql::kAssetById));
        st->bind(1, row);
        VISTELLO_ASSIGN_OR_RETURN(const bool found, st->step());
        if (!found) {
            return std::optional<PHAsset::Record>();
        }
        return std::optional<PHAsset::Record>(readRecord(*st, libraryFolder(db)));
    });
    if (!read) {
        return reader_->explained(std::move(read).error());
    }
    return read;
}

std::optional<std::int64_t> LibrarySnapshot::albumRowOf(const PHFetchQuery& query) const
{
    if (query.kind != PHFetchQuery::Kind::assetsInCollection || isSmart(query)) {
        return std::nullopt;
    }
    const auto* album = find(query.collectionIdentifier);
    return album ? std::optional<std::int64_t>(album->row) : std::nullopt;
}

Result<std::optional<std::int64_t>> LibrarySnapshot::readMemberPosition(std::int64_t albumRow, std::int64_t row) const
{
    if (!reader_) {
        return vistello::Error::fromMessage("", "this version of the library can no longer be read");
    }
    auto read = reader_->read([&](SqliteDatabase& db) -> Result<std::optional<std::int64_t>> {
        VISTELLO_ASSIGN_OR_RETURN(
            auto st, db.cached("SELECT count(*), (SELECT 1 FROM album_members WHERE album_id = ?1 AND asset_id = ?2) "
                               "FROM album_members WHERE album_id = ?1 AND (position, asset_id) < (SELECT position, "
                               "asset_id FROM album_members WHERE album_id = ?1 AND asset_id = ?2)"));
        st->bind(1, albumRow).bind(2, row);
        VISTELLO_TRY(st->step());
        if (st->columnIsNull(1)) {
            return std::optional<std::int64_t>();
        }
        return std::optional<std::int64_t>(st->columnInt(0));
    });
    if (!read) {
        return reader_->explained(std::move(read).error());
    }
    return read;
}

Result<std::int64_t> LibrarySnapshot::readPosition(const PHFetchQuery& query, const std::string& identifier) const
{
    if (!membersOf(query) || !reader_) {
        return std::int64_t{-1};
    }
    if (const auto album = albumRowOf(query)) {
        // An album's members before it, counted in the order index of its members.
        auto row = reader_->read([&](SqliteDatabase& db) -> Result<std::optional<std::int64_t>> {
            VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(StoreSql::kAssetRow));
            st->bind(1, identifier);
            VISTELLO_ASSIGN_OR_RETURN(const bool found, st->step());
            return found ? std::optional<std::int64_t>(st->columnInt(0)) : std::nullopt;
        });
        if (!row) {
            return reader_->explained(std::move(row).error());
        }
        if (!row.value()) {
            return std::int64_t{-1};
        }
        VISTELLO_ASSIGN_OR_RETURN(const auto at, readMemberPosition(*album, *row.value()));
        return at.value_or(-1);
    }
    auto found =
        reader_->read([&](SqliteDatabase& db) -> Result<std::optional<std::pair<std::int64_t, PHAsset::Record>>> {
            VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(std::string("SELECT ") + StoreSql::kRecordColumns +
                                                         " FROM assets a WHERE a.identifier = ?1"));
            st->bind(1, identifier);
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st->step());
            if (!more) {
                return std::optional<std::pair<std::int64_t, PHAsset::Record>>();
            }
            return std::optional<std::pair<std::int64_t, PHAsset::Record>>(std::in_place, st->columnInt(0),
                                                                           readRecord(*st, libraryFolder(db)));
        });
    if (!found) {
        return reader_->explained(std::move(found).error());
    }
    if (!found.value() || !listHolds(query, found.value()->second)) {
        return std::int64_t{-1};
    }
    return rankIn(query, found.value()->second, found.value()->first);
}

Result<std::int64_t> LibrarySnapshot::rankIn(const PHFetchQuery& query, const PHAsset::Record& record,
                                             std::int64_t row) const
{
    if (!reader_ || !keepsLibraryOrder(query)) {
        return vistello::Error::fromMessage("", "no rank in this list");
    }
    // The library's order: no date first, then date, then row. Counted from an index alone: the order
    // index for all assets, the one that also carries the smart albums' columns for a smart album.
    const bool smart = query.kind != PHFetchQuery::Kind::allAssets;
    const std::string from =
        smart ? " FROM assets a INDEXED BY assets_order_kind WHERE " : " FROM assets a INDEXED BY assets_order WHERE ";
    const std::string condition =
        smart
            ? " AND " +
                  StoreSql::smartAlbumCondition(find(query.collectionIdentifier)->collection->assetCollectionSubtype())
            : std::string();
    std::string sql;
    if (!record.creationDate) {
        sql = "SELECT count(*)" + from + "a.creation_date IS NULL AND a.id < ?2" + condition;
    } else {
        sql = "SELECT (SELECT count(*)" + from + "a.creation_date IS NULL" + condition + ") + (SELECT count(*)" + from +
              "a.creation_date < ?1" + condition + ") + (SELECT count(*)" + from +
              "a.creation_date = ?1 AND a.id < ?2" + condition + ")";
    }
    // With a date: the assets of the days before its own, kept by day for every library list, and those of its
    // own day before it, counted from the index (the day's rows lie within a day of the date).
    const std::string day = orderDayOf("?1");
    const std::string byDay = "SELECT (SELECT coalesce(sum(assets), 0) FROM library_day_counts WHERE list = ?3 AND "
                              "day < " +
                              day + ") + (SELECT count(*)" + from + "a.creation_date BETWEEN ?4 AND ?1 AND " +
                              orderDayOf("a.creation_date") + " = " + day + " AND (a.creation_date, a.id) < (?1, ?2)" +
                              condition + ")";
    const std::int64_t list =
        smart ? static_cast<std::int64_t>(find(query.collectionIdentifier)->collection->assetCollectionSubtype()) : 0;
    const std::int64_t total = counts(query).total;
    auto read = reader_->read([&](SqliteDatabase& db) -> Result<std::int64_t> {
        const double date = record.creationDate ? record.creationDate->timeIntervalSinceReferenceDate() : 0;
        if (record.creationDate && std::fabs(date) < kLargestCountedDate) {
            // Kept counts that cannot be read or do not fit the list (a damaged store): counted one by one.
            if (auto st = db.cached(byDay)) {
                const double firstOfDay = (std::trunc(date / 86400) - 1) * 86400;
                st.value()->bind(1, date).bind(2, row).bind(3, list).bind(4, firstOfDay);
                if (auto stepped = st.value()->step(); stepped && stepped.value()) {
                    const std::int64_t at = st.value()->columnInt(0);
                    if (at >= 0 && at < total) {
                        return at;
                    }
                }
            }
        }
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(sql));
        if (record.creationDate) {
            st->bind(1, date);
        }
        st->bind(2, row);
        VISTELLO_TRY(st->step());
        return st->columnInt(0);
    });
    if (!read) {
        return reader_->explained(std::move(read).error());
    }
    return read;
}

bool LibrarySnapshot::listHolds(const PHFetchQuery& query, const PHAsset::Record& record) const
{
    if (query.kind == PHFetchQuery::Kind::allAssets) {
        return true;
    }
    const auto* c = isSmart(query) ? find(query.collectionIdentifier) : nullptr;
    return c && smartAlbumContains(c->collection->assetCollectionSubtype(), PHAsset(record));
}
