#pragma once

#include "Photos/PhotosTypes.hpp"

#include <cstdint>
#include <string>

// Every statement the store runs, beside the schema they read and write (StoreSchema.cpp): what the store asks
// of its database is read in one place, and a change of the schema finds every statement it touches here.
namespace StoreSql {

// Connection set-up and checks.
inline constexpr const char* kForeignKeys = "PRAGMA foreign_keys = ON";
inline constexpr const char* kWriteAheadLog = "PRAGMA journal_mode = WAL";
inline constexpr const char* kMapFile = "PRAGMA mmap_size = 1073741824";
inline constexpr const char* kPageCache = "PRAGMA cache_size = -65536";
inline constexpr const char* kBusyTimeout = "PRAGMA busy_timeout = 5000";
inline constexpr const char* kQuickCheck = "PRAGMA quick_check";
inline constexpr const char* kTableCount = "SELECT count(*) FROM sqlite_master";
inline constexpr const char* kFirstAssetPage = "SELECT original FROM assets LIMIT 1";

// The library's version (meta) and the change log: writers bump the generation last, after their rows.
inline constexpr const char* kReadVersion = "SELECT key, value FROM meta WHERE key IN ('generation', 'library_id')";
inline constexpr const char* kGeneration = "SELECT value FROM meta WHERE key = 'generation'";
inline constexpr const char* kPruneChangeLog = "DELETE FROM change_log WHERE generation < ?";
inline constexpr const char* kPruneMemberLog = "DELETE FROM member_log WHERE generation < ?";
inline constexpr const char* kBumpGeneration = "UPDATE meta SET value = value + 1 WHERE key = 'generation'";
inline constexpr const char* kSetLibraryIdentity = "UPDATE meta SET value = ? WHERE key = 'library_id'";
inline constexpr const char* kLogStart = "SELECT value FROM meta WHERE key = 'log_start'";
inline constexpr const char* kAdvanceLogStart = "UPDATE meta SET value = max(value, ?) WHERE key = 'log_start'";
inline constexpr const char* kChangedRows = "SELECT kind, row FROM change_log WHERE generation > ? AND generation <= ?";
inline constexpr const char* kMemberChanges =
    "SELECT album, asset, position, added FROM member_log WHERE generation > ? AND generation "
    "<= ? ORDER BY generation, rowid";

// Assets.
inline constexpr const char* kAssetRow = "SELECT id FROM assets WHERE identifier = ?";
// The originals the store names: its assets' and those in Recently Deleted.
inline constexpr const char* kAssetPaths = "SELECT identifier, original FROM assets UNION ALL "
                                           "SELECT identifier, original FROM deleted_assets";
inline constexpr const char* kOriginalOfAsset = "SELECT original FROM assets WHERE identifier = ?";
// The original of an asset committed to the store, whether it is in Recently Deleted or not.
inline constexpr const char* kOriginalOfCommittedAsset = "SELECT original FROM assets WHERE identifier = ?1 UNION ALL "
                                                         "SELECT original FROM deleted_assets WHERE identifier = ?1";
inline constexpr const char* kHighestAssetRow = "SELECT max(id) FROM assets";
// An asset's record, read from these columns in this order (LibrarySnapshot's readRecord).
inline constexpr const char* kAssetsInRowOrder =
    "SELECT id, identifier, media_type, subtypes, width, height, duration, creation_date, modification_date, "
    "favorite, original, original_name FROM assets ORDER BY id";
inline constexpr const char* kAssetsInIdentifierRange =
    "SELECT id, identifier, media_type, subtypes, width, height, duration, creation_date, modification_date, "
    "favorite, original, original_name FROM assets WHERE identifier >= ? AND identifier < ? ORDER BY identifier";
inline constexpr const char* kAssetById =
    "SELECT id, identifier, media_type, subtypes, width, height, duration, creation_date, modification_date, "
    "favorite, original, original_name FROM assets WHERE id = ?";
inline constexpr const char* kAssetCount = "SELECT count(*) FROM assets";
inline constexpr const char* kInsertAsset =
    "INSERT INTO assets (identifier, media_type, subtypes, width, height, duration, "
    "creation_date, modification_date, favorite, original, content_size, content_hash, "
    "content_hash_kind, added, original_name, camera_make, camera_model, lens_model, latitude, longitude, "
    "creation_offset) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// What tools show beside the record: camera make and model, lens, latitude and longitude (NULL when unknown).
inline constexpr const char* kAssetDetails =
    "SELECT camera_make, camera_model, lens_model, latitude, longitude, creation_offset FROM assets "
    "WHERE identifier = ?";
inline constexpr const char* kDeleteAsset = "DELETE FROM assets WHERE identifier = ?";
inline constexpr const char* kSetFavorite =
    "UPDATE assets SET favorite = ?, modification_date = ? WHERE identifier = ?";
inline constexpr const char* kSetSubtypes =
    "UPDATE assets SET subtypes = ?, modification_date = ? WHERE identifier = ?";
inline constexpr const char* kLegacyHashWithSize =
    "SELECT 1 FROM assets WHERE content_size = ? AND content_hash_kind = 0 LIMIT 1";

// Recently Deleted: an asset row moved out of the assets table with the albums it was in, and back.
inline constexpr const char* kMoveToDeleted =
    "INSERT INTO deleted_assets (identifier, media_type, subtypes, width, height, duration, creation_date, "
    "modification_date, favorite, original, content_size, content_hash, content_hash_kind, added, original_name, "
    "camera_make, camera_model, lens_model, latitude, longitude, creation_offset, deleted) SELECT identifier, "
    "media_type, subtypes, width, height, duration, creation_date, modification_date, favorite, original, "
    "content_size, content_hash, content_hash_kind, added, original_name, camera_make, camera_model, lens_model, "
    "latitude, longitude, creation_offset, ?2 "
    "FROM assets "
    "WHERE identifier = ?1";
inline constexpr const char* kKeepDeletedMembers =
    "INSERT INTO deleted_members (identifier, album_id, position) SELECT ?1, album_id, position FROM album_members "
    "WHERE asset_id = (SELECT id FROM assets WHERE identifier = ?1)";
inline constexpr const char* kRestoreDeleted =
    "INSERT INTO assets (identifier, media_type, subtypes, width, height, duration, creation_date, "
    "modification_date, favorite, original, content_size, content_hash, content_hash_kind, added, original_name, "
    "camera_make, camera_model, lens_model, latitude, longitude, creation_offset) "
    "SELECT identifier, media_type, subtypes, width, height, duration, creation_date, modification_date, favorite, "
    "original, content_size, content_hash, content_hash_kind, added, original_name, camera_make, camera_model, "
    "lens_model, latitude, longitude, creation_offset FROM deleted_assets "
    "WHERE identifier = ?";
// Back into the albums that are still there, at the position it had (ties keep the row order).
inline constexpr const char* kRestoreDeletedMembers =
    "INSERT OR IGNORE INTO album_members (album_id, asset_id, position) SELECT d.album_id, "
    "(SELECT id FROM assets WHERE identifier = ?1), d.position FROM deleted_members d JOIN albums a "
    "ON a.id = d.album_id WHERE d.identifier = ?1";
inline constexpr const char* kOriginalOfDeleted = "SELECT original FROM deleted_assets WHERE identifier = ?";
inline constexpr const char* kForgetDeleted = "DELETE FROM deleted_assets WHERE identifier = ?";
// Newest first: identifier, original, original name, media type, time deleted.
inline constexpr const char* kAllDeleted =
    "SELECT identifier, original, original_name, media_type, deleted FROM deleted_assets "
    "ORDER BY deleted DESC, identifier";

// Albums and their members (positions count from 0 in each album).
inline constexpr const char* kAllAlbums = "SELECT id, identifier, title FROM albums ORDER BY id";
inline constexpr const char* kAlbumById = "SELECT identifier, title FROM albums WHERE id = ?";
inline constexpr const char* kAlbumRow = "SELECT id FROM albums WHERE identifier = ?";
inline constexpr const char* kInsertAlbum = "INSERT INTO albums (identifier, title, created) VALUES (?, ?, ?)";
inline constexpr const char* kRenameAlbum = "UPDATE albums SET title = ? WHERE identifier = ?";
inline constexpr const char* kDeleteAlbum = "DELETE FROM albums WHERE identifier = ?";
inline constexpr const char* kAllMembers =
    "SELECT album_id, asset_id, position FROM album_members ORDER BY album_id, position, "
    "asset_id";
// An album's members with their rows' records (the columns of kAssetById, then the position), for a version
// that has not read the assets.
inline constexpr const char* kMemberRecordsOfAlbum =
    "SELECT a.id, a.identifier, a.media_type, a.subtypes, a.width, a.height, a.duration, a.creation_date, "
    "a.modification_date, a.favorite, a.original, a.original_name, m.position FROM album_members m "
    "JOIN assets a ON a.id = m.asset_id WHERE m.album_id = ? ORDER BY m.position, m.asset_id";
// The stored counts of every list, by media type.
inline constexpr const char* kAlbumCounts = "SELECT album, media_type, members FROM album_counts";
inline constexpr const char* kLibraryCounts = "SELECT list, media_type, assets FROM library_counts";
// The record columns of an asset row, as kAssetById reads them, from `assets a`.
inline constexpr const char* kRecordColumns =
    "a.id, a.identifier, a.media_type, a.subtypes, a.width, a.height, a.duration, a.creation_date, "
    "a.modification_date, a.favorite, a.original, a.original_name";
inline constexpr const char* kMembersOfAlbum =
    "SELECT asset_id, position FROM album_members WHERE album_id = ? ORDER BY position, "
    "asset_id";
inline constexpr const char* kMemberRowsOfAlbum =
    "SELECT asset_id FROM album_members WHERE album_id = ? ORDER BY position";
inline constexpr const char* kAlbumsOfAsset = "SELECT album_id, position FROM album_members WHERE asset_id = ?";
inline constexpr const char* kInsertMember =
    "INSERT INTO album_members (album_id, asset_id, position) VALUES (?, ?, ?)";
inline constexpr const char* kAppendMember =
    "INSERT OR IGNORE INTO album_members (album_id, asset_id, position) SELECT ?1, ?2, "
    "coalesce(max(position), -1) + 1 FROM album_members WHERE album_id = ?1";
inline constexpr const char* kRemoveMember = "DELETE FROM album_members WHERE album_id = ? AND asset_id = ?";
inline constexpr const char* kClearAlbumMembers = "DELETE FROM album_members WHERE album_id = ?";

// Access decisions.
inline constexpr const char* kAuthorizationOf = "SELECT status FROM authorizations WHERE app_id = ?";
inline constexpr const char* kAllAuthorizations = "SELECT app_id, status FROM authorizations ORDER BY app_id";
inline constexpr const char* kSetAuthorization =
    "INSERT INTO authorizations (app_id, status) VALUES (?, ?) ON CONFLICT(app_id) DO UPDATE "
    "SET status = excluded.status";
inline constexpr const char* kDeleteAuthorization = "DELETE FROM authorizations WHERE app_id = ?";

// What photolib lists, read row by row (PHCommandSupport::listAssets): the record's columns for a listing, in the
// library's order (no date first, then by date, then as added), which the index assets_order gives as it is.
inline constexpr const char* kListedAssetColumns =
    "SELECT a.identifier, a.media_type, a.subtypes, a.width, a.height, a.duration, a.creation_date, "
    "a.modification_date, a.favorite, a.original_name, a.creation_offset FROM assets a";
inline constexpr const char* kListedAssetOrder = " ORDER BY a.creation_date, a.id";
// An album's members in its order, read from the member order index (album, position, asset).
inline constexpr const char* kListedMembers =
    "SELECT a.identifier, a.media_type, a.subtypes, a.width, a.height, a.duration, a.creation_date, "
    "a.modification_date, a.favorite, a.original_name, a.creation_offset FROM album_members m JOIN assets a "
    "ON a.id = m.asset_id "
    "WHERE m.album_id = (SELECT id FROM albums WHERE identifier = ?) ORDER BY m.position, m.asset_id";
// The albums an asset is in, by identifier, from the member index by asset.
inline constexpr const char* kAlbumIdentifiersOfAsset =
    "SELECT b.identifier FROM album_members m JOIN albums b ON b.id = m.album_id "
    "WHERE m.asset_id = (SELECT id FROM assets WHERE identifier = ?)";
// Every list's size, from the counts the store keeps.
inline constexpr const char* kStoredMemberCounts = "SELECT album, sum(members) FROM album_counts GROUP BY album";
inline constexpr const char* kStoredListCounts = "SELECT list, sum(assets) FROM library_counts GROUP BY list";

// Which assets a smart album holds, as a condition on the columns of the row `row` ("a." for `assets a`,
// "NEW." or "OLD." in a trigger): the store's reading of LibrarySnapshot::smartAlbumContains, and what the
// stored counts follow; "0" for a subtype that is no smart album.
inline std::string smartAlbumCondition(PHAssetCollectionSubtype subtype, const std::string& row = "a.")
{
    auto has = [&](PHAssetMediaSubtype flag) {
        return "(" + row + "subtypes & " + std::to_string(static_cast<std::uint64_t>(flag)) + ") <> 0";
    };
    std::string image = row + "media_type = " + std::to_string(static_cast<std::int64_t>(PHAssetMediaType::image));
    std::string video = row + "media_type = " + std::to_string(static_cast<std::int64_t>(PHAssetMediaType::video));
    std::string either = "(" + image + " OR " + video + ")";
    switch (subtype) {
    case PHAssetCollectionSubtype::smartAlbumUserLibrary:
        return either;
    case PHAssetCollectionSubtype::smartAlbumVideos:
        return video;
    case PHAssetCollectionSubtype::smartAlbumFavorites:
        return either + " AND " + row + "favorite <> 0";
    case PHAssetCollectionSubtype::smartAlbumSlomoVideos:
        return video + " AND " + has(PHAssetMediaSubtype::videoHighFrameRate);
    case PHAssetCollectionSubtype::smartAlbumTimelapses:
        return video + " AND " + has(PHAssetMediaSubtype::videoTimelapse);
    case PHAssetCollectionSubtype::smartAlbumSelfPortraits:
        return either + " AND " + has(PHAssetMediaSubtype::selfPortrait);
    case PHAssetCollectionSubtype::smartAlbumScreenshots:
        return image + " AND " + has(PHAssetMediaSubtype::photoScreenshot);
    case PHAssetCollectionSubtype::smartAlbumPanoramas:
        return image + " AND " + has(PHAssetMediaSubtype::photoPanorama);
    default:
        return "0";
    }
}

// The rows whose content has this size and hash of the given kind. The kind is written into the statement:
// bound, it would make SQLite prepare the statement again at every step (its plan could change with the value,
// because of the partial index on kind 0).
inline std::string assetsWithContent(std::int64_t hashKind)
{
    return "SELECT identifier, original FROM assets WHERE content_size = ? AND content_hash = ? AND "
           "content_hash_kind = " +
           std::to_string(hashKind);
}
} // namespace StoreSql
