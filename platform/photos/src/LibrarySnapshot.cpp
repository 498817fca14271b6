/*
 * Builds one version of the photo library from the database and answers fetch queries from it.
 * load reads the assets first, derives the smart albums from them, then resolves the user albums'
 * members by asset row. Objects and lists that did not change are taken over from the previous
 * snapshot, so comparing pointers shows what is the same between versions. collections and assets
 * then filter and sort the loaded lists without going back to the database. After load only the
 * cache of collection results changes, under cacheMutex_.
 */
#include "LibrarySnapshot.hpp"

#include "OriginalsStore.hpp"
#include "Sqlite.hpp"

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <locale>
#include <optional>

namespace {

const char* smartTitle(PHAssetCollectionSubtype subtype)
{
    switch (subtype) {
    case PHAssetCollectionSubtype::smartAlbumPanoramas: return "Panoramas";
    case PHAssetCollectionSubtype::smartAlbumVideos: return "Videos";
    case PHAssetCollectionSubtype::smartAlbumFavorites: return "Favorites";
    case PHAssetCollectionSubtype::smartAlbumTimelapses: return "Time-lapse";
    case PHAssetCollectionSubtype::smartAlbumSlomoVideos: return "Slo-mo";
    case PHAssetCollectionSubtype::smartAlbumUserLibrary: return "Recents";
    case PHAssetCollectionSubtype::smartAlbumSelfPortraits: return "Selfies";
    case PHAssetCollectionSubtype::smartAlbumScreenshots: return "Screenshots";
    default: return "";
    }
}

// Titles compare in the user's collation (LC_ALL / LC_COLLATE / LANG). Without a real locale (C, POSIX,
// C.UTF-8, or one not installed) they compare ignoring ASCII case, then by bytes, so "alpha" < "Beta".
int compareTitles(const std::string& x, const std::string& y)
{
    // Determined once, at the first comparison; later changes to the environment have no effect.
    // Constructing the locale throws when it is not installed, which selects the plain comparison.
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
        // Some collations call different strings equal. Such ties fall through to the byte
        // comparison at the end, so only identical titles compare as 0.
        int c = collate.compare(x.data(), x.data() + x.size(), y.data(), y.data() + y.size());
        if (c != 0) {
            return c;
        }
    } else {
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
            // The cast matters: passing a negative char to tolower is undefined, and bytes of
            // UTF-8 text above 127 are negative where char is signed.
            int a = std::tolower(static_cast<unsigned char>(x[i]));
            int b = std::tolower(static_cast<unsigned char>(y[i]));
            if (a != b) {
                return a < b ? -1 : 1;
            }
        }
        // One title is a prefix of the other apart from case, so the shorter goes first: "Al"
        // before "album".
        if (x.size() != y.size()) {
            return x.size() < y.size() ? -1 : 1;
        }
    }
    // Reached on a tie. "Alpha" and "alpha" differ only in case, and the bytes put "Alpha" first,
    // as 65 < 97.
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

} // namespace

const std::vector<PHAssetCollectionSubtype>& LibrarySnapshot::smartSubtypes()
{
    // The order here is the order in which smart albums are listed. A subtype added here also
    // needs a case in smartTitle and smartAlbumContains, or its album has no title and no members.
    static const std::vector<PHAssetCollectionSubtype> subtypes = {
        PHAssetCollectionSubtype::smartAlbumPanoramas,     PHAssetCollectionSubtype::smartAlbumVideos,
        PHAssetCollectionSubtype::smartAlbumFavorites,     PHAssetCollectionSubtype::smartAlbumTimelapses,
        PHAssetCollectionSubtype::smartAlbumSlomoVideos,   PHAssetCollectionSubtype::smartAlbumUserLibrary,
        PHAssetCollectionSubtype::smartAlbumSelfPortraits, PHAssetCollectionSubtype::smartAlbumScreenshots,
    };
    return subtypes;
}

// Decides membership from the asset's own fields, so smart albums need no stored member rows. An
// asset that is neither image nor video belongs to none of them.
bool LibrarySnapshot::smartAlbumContains(PHAssetCollectionSubtype subtype, const PHAsset& asset)
{
    const auto type = asset.mediaType();
    const auto flags = asset.mediaSubtypes();
    const bool video = type == PHAssetMediaType::video;
    const bool image = type == PHAssetMediaType::image;
    switch (subtype) {
    case PHAssetCollectionSubtype::smartAlbumUserLibrary: return image || video;
    case PHAssetCollectionSubtype::smartAlbumVideos: return video;
    case PHAssetCollectionSubtype::smartAlbumFavorites: return (image || video) && asset.isFavorite();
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
    default: return false;
    }
}

// Depends on the subtype alone, so a smart album has the same identifier in every snapshot, which
// load needs to find its predecessor. The code is padded to 12 digits, a three-digit one with nine
// zeros; it must not be longer, because the subtraction is unsigned.
std::string LibrarySnapshot::smartAlbumIdentifier(PHAssetCollectionSubtype subtype)
{
    std::string code = std::to_string(static_cast<std::int64_t>(subtype));
    return "00000000-0000-0000-0000-" + std::string(12 - code.size(), '0') + code + "/L0/040";
}

namespace {

// The earlier version's list when it holds exactly the same objects (so the same identifiers, order and
// records): a fetch result then still shows this version, which StoreChange checks by list identity.
std::shared_ptr<const LibrarySnapshot::Assets> sameOrNew(std::shared_ptr<LibrarySnapshot::Assets> fresh,
                                                         const std::shared_ptr<const LibrarySnapshot::Assets>& earlier)
{
    // Compares the pointers in the lists, not the records. It can succeed only because load reuses
    // the asset objects whose records are unchanged.
    if (earlier && *earlier == *fresh) {
        return earlier;
    }
    return fresh;
}

} // namespace

// previous may be null, and then everything is built anew. Otherwise it is only read, and what is
// reused is shared between both snapshots.
std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::load(SqliteDatabase& db, std::uint64_t token,
                                                             std::uint64_t version, const LibrarySnapshot* previous)
{
    auto snap = std::make_shared<LibrarySnapshot>();
    snap->token_ = token;
    snap->version_ = version;

    auto all = std::make_shared<Assets>();
    {
        // This order becomes the default order of every list built from the assets. SQLite sorts
        // NULL lowest, so assets without a creation date come first, and the id settles equal
        // dates.
        SqliteStatement st(db, "SELECT id, identifier, media_type, subtypes, width, height, duration, creation_date, "
                               "modification_date, favorite, original, original_name FROM assets ORDER BY creation_date, id");
        // Stored originals are relative to the library folder (the database's).
        const std::string folder = std::filesystem::absolute(std::filesystem::path(db.path()).parent_path()).string();
        while (st.step()) {
            PHAsset::Record r;
            std::int64_t row = st.columnInt(0);
            r.localIdentifier = st.columnText(1);
            r.mediaType = static_cast<PHAssetMediaType>(st.columnInt(2));
            r.mediaSubtypes = static_cast<PHAssetMediaSubtype>(static_cast<std::uint64_t>(st.columnInt(3)));
            r.pixelWidth = st.columnInt(4);
            r.pixelHeight = st.columnInt(5);
            r.duration = st.columnDouble(6);
            // A NULL date leaves the field unset, which keeps "no date" distinct from a date of 0.
            if (auto d = st.columnOptionalDouble(7)) {
                r.creationDate = NSDate(*d);
            }
            if (auto d = st.columnOptionalDouble(8)) {
                r.modificationDate = NSDate(*d);
            }
            r.favorite = st.columnInt(9) != 0;
            r.originalPath = Originals::resolve(folder, st.columnText(10));
            r.originalFilename = st.columnText(11);
            std::shared_ptr<PHAsset> object;
            if (previous) {
                // Matched by row, then by the whole record. A changed asset gets a new object, so
                // holders of the old snapshot keep seeing the old values.
                auto it = previous->assetsByRow_.find(row);
                if (it != previous->assetsByRow_.end() && it->second->record() == r) {
                    object = it->second;
                }
            }
            if (!object) {
                object = std::make_shared<PHAsset>(std::move(r));
            }
            // The row index takes a copy of the pointer before the next line moves it away; in the
            // other order the index would store null.
            snap->assetsByRow_.emplace(row, object);
            all->push_back(std::move(object));
        }
    }
    snap->allAssets_ = sameOrNew(std::move(all), previous ? previous->allAssets_ : nullptr);
    const auto& allAssets = *snap->allAssets_;

    // Null for a first load or a new collection, which sameOrNew takes as nothing to reuse.
    auto previousMembers = [&](const std::string& identifier) -> std::shared_ptr<const Assets> {
        if (previous) {
            auto it = previous->byIdentifier_.find(identifier);
            if (it != previous->byIdentifier_.end()) {
                return it->second->members;
            }
        }
        return nullptr;
    };
    // Judged by the record alone: an album whose members changed but whose title did not keeps its
    // collection object and gets only a new list.
    auto reuseCollection = [&](PHAssetCollection::Record record) {
        if (previous) {
            auto it = previous->byIdentifier_.find(record.localIdentifier);
            if (it != previous->byIdentifier_.end() && it->second->collection->record() == record) {
                return it->second->collection;
            }
        }
        return std::make_shared<PHAssetCollection>(std::move(record));
    };

    for (auto subtype : smartSubtypes()) {
        auto members = std::make_shared<Assets>();
        for (const auto& a : allAssets) {
            if (smartAlbumContains(subtype, *a)) {
                members->push_back(a);
            }
        }
        PHAssetCollection::Record r;
        r.localIdentifier = smartAlbumIdentifier(subtype);
        r.localizedTitle = smartTitle(subtype);
        r.type = PHAssetCollectionType::smartAlbum;
        r.subtype = subtype;
        // Has to come before the next line, which moves the record and with it the identifier used
        // here.
        auto kept = sameOrNew(std::move(members), previousMembers(r.localIdentifier));
        snap->smart_.push_back({reuseCollection(std::move(r)), std::move(kept)});
    }

    {
        // Maps an album's row to its index in lists, which runs parallel to user_. With albums 3
        // and 7 the indexes are 0 and 1, so a member row for album 7 goes to lists[1].
        std::unordered_map<std::int64_t, std::size_t> albumRow;
        std::vector<std::shared_ptr<Assets>> lists;
        SqliteStatement st(db, "SELECT id, identifier, title FROM albums ORDER BY id");
        while (st.step()) {
            PHAssetCollection::Record r;
            r.localIdentifier = st.columnText(1);
            r.localizedTitle = st.columnText(2);
            r.type = PHAssetCollectionType::album;
            r.subtype = PHAssetCollectionSubtype::albumRegular;
            albumRow.emplace(st.columnInt(0), lists.size());
            lists.push_back(std::make_shared<Assets>());
            // The members stay null until the lists are complete, since they can be compared with
            // the previous ones only then.
            snap->user_.push_back({reuseCollection(std::move(r)), nullptr});
        }
        SqliteStatement members(db, "SELECT album_id, asset_id FROM album_members ORDER BY album_id, position");
        while (members.step()) {
            auto album = albumRow.find(members.columnInt(0));
            auto asset = snap->assetsByRow_.find(members.columnInt(1));
            // Rows that name an unknown album or asset are skipped. The others arrive by position,
            // so each list keeps the album's own order.
            if (album != albumRow.end() && asset != snap->assetsByRow_.end()) {
                lists[album->second]->push_back(asset->second);
            }
        }
        for (std::size_t i = 0; i < lists.size(); ++i) {
            snap->user_[i].members =
                sameOrNew(std::move(lists[i]), previousMembers(snap->user_[i].collection->localIdentifier()));
        }
    }
    // The index stores addresses of the entries, so it is built last, when smart_ and user_ no
    // longer grow. If an identifier occurs twice the first entry stays, and smart albums go in
    // before user albums.
    for (const auto& c : snap->smart_) {
        snap->byIdentifier_.emplace(c.collection->localIdentifier(), &c);
    }
    for (const auto& c : snap->user_) {
        snap->byIdentifier_.emplace(c.collection->localIdentifier(), &c);
    }
    return snap;
}

// Keeps each result for the life of the snapshot, so an equal query gets the very same list. The
// lock is held while the result is built, so two threads asking at once do not build it twice.
std::shared_ptr<const LibrarySnapshot::Collections> LibrarySnapshot::collections(const PHFetchQuery& query) const
{
    std::lock_guard lock(cacheMutex_);
    for (const auto& [q, result] : collectionCache_) {
        if (q == query) {
            return result;
        }
    }
    // Stays empty for a collection type or subtype that is not handled below; the caller gets an
    // empty list, not null.
    auto out = std::make_shared<Collections>();
    if (query.collectionType == PHAssetCollectionType::smartAlbum) {
        for (const auto& c : smart_) {
            if (query.collectionSubtype == PHAssetCollectionSubtype::any ||
                query.collectionSubtype == c.collection->assetCollectionSubtype()) {
                out->push_back(c.collection);
            }
        }
    } else if (query.collectionType == PHAssetCollectionType::album &&
               (query.collectionSubtype == PHAssetCollectionSubtype::any ||
                query.collectionSubtype == PHAssetCollectionSubtype::albumRegular)) {
        for (const auto& c : user_) {
            out->push_back(c.collection);
        }
    }
    if (!query.sortKeys.empty()) {
        // Keys other than the title are skipped, and a missing title sorts as an empty one.
        // Collections with equal titles keep the order they were loaded in, because the sort is
        // stable.
        std::stable_sort(out->begin(), out->end(), [&](const auto& a, const auto& b) {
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
    collectionCache_.emplace_back(query, out);
    return out;
}

// Takes no lock, as it reads only what load filled in before the snapshot was handed out.
std::shared_ptr<const LibrarySnapshot::Assets> LibrarySnapshot::assets(const PHFetchQuery& query) const
{
    std::shared_ptr<const Assets> base;
    if (query.kind == PHFetchQuery::Kind::allAssets) {
        base = allAssets_;
    } else {
        auto it = byIdentifier_.find(query.collectionIdentifier);
        // An unknown identifier, such as that of an album deleted since, gives an empty list
        // instead of null.
        base = it == byIdentifier_.end() ? std::make_shared<const Assets>() : it->second->members;
    }
    bool sorted = false;
    for (const auto& [key, ascending] : query.sortKeys) {
        sorted = sorted || key == "creationDate";
    }
    // Without a creation date key the stored list itself is returned, uncopied. That keeps its
    // identity for callers that compare lists, and leaves an album in its own order.
    if (!sorted) {
        return base;
    }
    // Sorts a copy, because the base list belongs to this snapshot and may be shared with others.
    // A sorted query therefore gets a new list on each call.
    auto out = std::make_shared<Assets>(*base);
    // Equal dates keep their base order in both directions. If assets 1 and 2 share a date and 3
    // is later, descending gives 3, 1, 2 and not 3, 2, 1.
    std::stable_sort(out->begin(), out->end(), [&](const auto& a, const auto& b) {
        for (const auto& [key, ascending] : query.sortKeys) {
            if (key == "creationDate" && a->creationDate() != b->creationDate()) {
                return ascending ? a->creationDate() < b->creationDate() : a->creationDate() > b->creationDate();
            }
        }
        return false;
    });
    return out;
}
