#include "LibrarySnapshot.hpp"
#include "OriginalsStore.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Sqlite.hpp"
#include "StoreSchema.hpp"
#include "StoreStatements.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

using vistello::Error;
using vistello::Result;

// photolib's listings read the store straight, beside the fetch API: a fetch builds every object of its list
// before the first can be seen, which for a large library costs seconds and most of a gigabyte before a line is
// printed, and counting an album's members that way builds the whole library too.

namespace {

// Runs `read` on the library's store opened for reading, its schema checked (an emptied or damaged store is
// refused, naming the way out), inside one read transaction: every statement `read` runs sees one version of
// the library. A failure is noted for the thread and thrown, naming the library.
void readStore(const std::string& libraryPath, const std::function<Result<void>(SqliteDatabase&)>& read)
{
    auto done = [&]() -> Result<void> {
        const std::string folder = std::filesystem::absolute(libraryPath).lexically_normal().string();
        VISTELLO_ASSIGN_OR_RETURN(const auto library, LibraryFolder::open(folder));
        const std::string dbPath = folder + "/library.sqlite";
        // As the library opens it: a store this process cannot write is read as it stands.
        VISTELLO_ASSIGN_OR_RETURN(auto db, openStoreFile(*library, dbPath, storeIsWritable(*library)));
        VISTELLO_TRY(checkStore(db, *library, StoreUse::check));
        VISTELLO_TRY(db.exec(StoreSql::kBusyTimeout));
        VISTELLO_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db, SqliteTransaction::Kind::deferred));
        VISTELLO_TRY(read(db));
        return transaction.commit();
    }();
    if (!done) {
        Error error = std::move(done).error();
        if (sqliteFoundDamage(error)) {
            // Said as the library says it when it meets the damage, with the way out.
            const std::string dbPath = (std::filesystem::path(libraryPath) / "library.sqlite").string();
            error = Error::fromMessage("", error.reason() + "; nothing was changed. " + storeWayOut(), dbPath)
                        .within(dbPath + " is damaged");
        }
        noteFailure(error);
        throw std::runtime_error("photo library " + libraryPath + ": " + error.describe());
    }
}

// An offset read from the store, kept to what a time zone can be (a day either way), whatever the row holds.
int clampedOffset(std::int64_t seconds)
{
    constexpr std::int64_t kDay = 86400;
    return static_cast<int>(std::clamp(seconds, -kDay, kDay));
}

// The columns of kListedAssetColumns as a record (no original path: listings do not show it).
PHAsset::Record listedRecord(const SqliteStatement& st)
{
    PHAsset::Record r = LibrarySnapshot::assetRecord(st, 0);
    r.originalFilename = st.columnText(9);
    return r;
}

} // namespace

void PHCommandSupport::listAssets(const std::string& libraryPath, const std::shared_ptr<PHAssetCollection>& collection,
                                  const std::function<void(const PHAsset&, std::int64_t, std::optional<int>)>& row)
{
    std::string sql;
    const bool members = collection && collection->assetCollectionType() != PHAssetCollectionType::smartAlbum;
    if (members) {
        sql = StoreSql::kListedMembers;
    } else {
        sql = StoreSql::kListedAssetColumns;
        if (collection) {
            sql += " WHERE " + StoreSql::smartAlbumCondition(collection->assetCollectionSubtype());
        }
        sql += StoreSql::kListedAssetOrder;
    }
    readStore(libraryPath, [&](SqliteDatabase& db) -> Result<void> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
        if (members) {
            st.bind(1, collection->localIdentifier());
        }
        std::int64_t position = 0;
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
            if (!found) {
                return Result<void>::success();
            }
            const auto zone =
                st.columnIsNull(10) ? std::optional<int>() : std::optional<int>(clampedOffset(st.columnInt(10)));
            row(PHAsset(listedRecord(st)), position++, zone);
        }
    });
}

std::map<std::string, std::int64_t> PHCommandSupport::assetCounts(const std::string& libraryPath)
{
    std::map<std::string, std::int64_t> counts;
    readStore(libraryPath, [&](SqliteDatabase& db) -> Result<void> {
        // The smart albums from the store's counts (kept as rows change, by the rule that fills their lists).
        VISTELLO_ASSIGN_OR_RETURN(auto kinds, db.prepare(StoreSql::kStoredListCounts));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool found, kinds.step());
            if (!found) {
                break;
            }
            const auto subtype = static_cast<PHAssetCollectionSubtype>(kinds.columnInt(0));
            const auto& smart = LibrarySnapshot::smartSubtypes();
            if (kinds.columnInt(1) > 0 && std::find(smart.begin(), smart.end(), subtype) != smart.end()) {
                counts[LibrarySnapshot::smartAlbumIdentifier(subtype)] = kinds.columnInt(1);
            }
        }
        std::map<std::int64_t, std::string> identifiers;
        VISTELLO_ASSIGN_OR_RETURN(auto albums, db.prepare(StoreSql::kAllAlbums));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool found, albums.step());
            if (!found) {
                break;
            }
            identifiers[albums.columnInt(0)] = albums.columnText(1);
        }
        VISTELLO_ASSIGN_OR_RETURN(auto members, db.prepare(StoreSql::kStoredMemberCounts));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool found, members.step());
            if (!found) {
                return Result<void>::success();
            }
            if (auto it = identifiers.find(members.columnInt(0)); it != identifiers.end() && members.columnInt(1) > 0) {
                counts[it->second] = members.columnInt(1);
            }
        }
    });
    return counts;
}

std::vector<std::string> PHCommandSupport::albumsOfAsset(const std::string& libraryPath,
                                                         const std::string& assetIdentifier)
{
    std::vector<std::string> albums;
    readStore(libraryPath, [&](SqliteDatabase& db) -> Result<void> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAlbumIdentifiersOfAsset));
        st.bind(1, assetIdentifier);
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
            if (!found) {
                return Result<void>::success();
            }
            albums.push_back(st.columnText(0));
        }
    });
    return albums;
}

PHCommandSupport::AssetDetails PHCommandSupport::assetDetails(const std::string& libraryPath,
                                                              const std::string& assetIdentifier)
{
    AssetDetails details;
    readStore(libraryPath, [&](SqliteDatabase& db) -> Result<void> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAssetDetails));
        st.bind(1, assetIdentifier);
        VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
        if (found) {
            details.cameraMake = st.columnText(0);
            details.cameraModel = st.columnText(1);
            details.lensModel = st.columnText(2);
            if (!st.columnIsNull(5)) {
                details.creationOffset = clampedOffset(st.columnInt(5));
            }
            details.latitude = st.columnOptionalDouble(3);
            details.longitude = st.columnOptionalDouble(4);
            if (!details.latitude || !details.longitude) {
                details.latitude.reset();
                details.longitude.reset();
            }
        }
        return Result<void>::success();
    });
    return details;
}
