/*
 * Fills a photo library's database with generated assets and albums through direct SQL, and reads
 * identifiers back with plain SELECTs as a baseline for timing. Writing first has PHPhotoLibrary
 * open the library, then works on library.sqlite over its own connection, with the inserts,
 * counter and log updates in one transaction. The two readers each open a fresh connection and add
 * rows and text bytes to running totals. They turn a failure into 0, so a caller cannot tell an
 * unreadable library from an empty one.
 */
#include "SyntheticLibrary.hpp"

#include "LocalIdentifier.hpp"
#include "Photos/PHPhotoLibrary.hpp"
#include "Sqlite.hpp"

#include <filesystem>
#include <vector>

using vistello::Error;
using vistello::Result;

namespace {

// The peer reads with the same mapping and page cache the library uses, so the figures compare the work
// done and not the SQLite settings.
Result<SqliteDatabase> openForReading(const std::string& path)
{
    VISTELLO_ASSIGN_OR_RETURN(
        auto db, SqliteDatabase::open((std::filesystem::path(path) / "library.sqlite").string(), false, true));
    // Maps up to 1 GiB of the file (1024 * 1024 * 1024 bytes).
    VISTELLO_TRY(db.exec("PRAGMA mmap_size = 1073741824"));
    // A negative cache_size counts KiB, not pages: 65536 KiB is 64 MiB.
    VISTELLO_TRY(db.exec("PRAGMA cache_size = -65536"));
    return db;
}

// Reads the first column of every row of `sql`: the number of rows and the bytes of text read.
Result<void> readIdentifiers(SqliteDatabase& db, const char* sql, std::size_t& rows, std::size_t& bytes)
{
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            return Result<void>::success();
        }
        // Adds to the caller's totals and never clears them, so several queries can share one
        // count.
        bytes += st.columnText(0).size();
        ++rows;
    }
}

} // namespace

Result<void> SyntheticLibrary::write(const std::string& path, std::size_t assets, std::size_t albums)
{
    std::shared_ptr<NSError> error;
    // The tables used below are not created here, so the library must be opened this way before
    // the direct connection.
    if (!PHPhotoLibrary::openLibraryAtPath(path, true, error)) {
        return Error::fromMessage("", error ? error->localizedDescription() : "cannot be opened", path);
    }
    VISTELLO_ASSIGN_OR_RETURN(auto db,
                              SqliteDatabase::open((std::filesystem::path(path) / "library.sqlite").string(), false));
    // Random identifiers land all over the unique index: keep it in memory while writing.
    VISTELLO_TRY(db.exec("PRAGMA cache_size = -262144"));
    // An error in any later step returns early, before the single commit at the end.
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db));
    VISTELLO_ASSIGN_OR_RETURN(
        auto asset, db.prepare("INSERT INTO assets (identifier, media_type, subtypes, width, height, duration, "
                               "creation_date, modification_date, favorite, original, content_size, content_hash, "
                               "content_hash_kind, added) VALUES (?, ?, ?, 4032, 3024, ?, ?, ?, ?, ?, ?, ?, 1, ?)"));
    // Maps an asset's index to its row id, which the album members refer to.
    std::vector<std::int64_t> rows;
    rows.reserve(assets);
    for (std::size_t i = 0; i < assets; ++i) {
        // The differing moduli mix the traits predictably. Asset 0 meets every one; asset 143 (11
        // * 13, not a multiple of 7) is a photo with subtypes 4 | 1 = 5; asset 77 is a video with
        // 1 << 17.
        const bool video = i % 7 == 0;
        std::int64_t subtypes = 0;
        if (i % 11 == 0) {
            subtypes |= video ? (1 << 17) : (1 << 2);
        }
        if (i % 13 == 0) {
            subtypes |= video ? (1 << 18) : (1 << 0);
        }
        if (i % 17 == 0) {
            subtypes |= 1 << 24;
        }
        // Dates rise by 60 per asset, so creation order equals insertion order.
        const double date = 600000000.0 + static_cast<double>(i) * 60.0;
        VISTELLO_ASSIGN_OR_RETURN(const std::string identifier, makeLocalIdentifier("/L0/001"));
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        VISTELLO_TRY(asset.reset());
        VISTELLO_TRY(asset.bind(1, identifier)
                         .bind(2, static_cast<std::int64_t>(video ? 2 : 1))
                         .bind(3, subtypes)
                         .bind(4, video ? 12.5 : 0.0)
                         .bind(5, date)
                         .bind(6, date)
                         .bind(7, static_cast<std::int64_t>(i % 19 == 0 ? 1 : 0))
                         .bind(8, "/nonexistent/original-" + std::to_string(i))
                         .bind(9, static_cast<std::int64_t>(i))
                         .bind(10, static_cast<std::int64_t>(i))
                         .bind(11, date)
                         .run());
        rows.push_back(db.lastInsertRowid());
    }
    VISTELLO_ASSIGN_OR_RETURN(auto album,
                              db.prepare("INSERT INTO albums (identifier, title, created) VALUES (?, ?, ?)"));
    VISTELLO_ASSIGN_OR_RETURN(auto member,
                              db.prepare("INSERT INTO album_members (album_id, asset_id, position) VALUES (?, ?, ?)"));
    for (std::size_t a = 0; a < albums; ++a) {
        VISTELLO_ASSIGN_OR_RETURN(const std::string identifier, makeLocalIdentifier("/L0/040"));
        VISTELLO_TRY(album.reset());
        // Since 7919 is prime, the titles are a shuffled 0 to albums - 1 unless albums is a
        // multiple of it. With 10 albums, the second is "Album 9" and the third "Album 8", so
        // sorting by title differs from insertion order.
        VISTELLO_TRY(
            album.bind(1, identifier).bind(2, "Album " + std::to_string((a * 7919) % albums)).bind(3, 0.0).run());
        const std::int64_t albumRow = db.lastInsertRowid();
        std::int64_t position = 0;
        // Deals the assets out in turn: with 10 assets and 3 albums, album 0 gets 0, 3, 6, 9 and
        // album 1 gets 1, 4, 7. Albums beyond the number of assets stay empty.
        for (std::size_t i = a; i < assets; i += albums) {
            VISTELLO_TRY(member.reset());
            VISTELLO_TRY(member.bind(1, albumRow).bind(2, rows[i]).bind(3, position++).run());
        }
    }
    VISTELLO_TRY(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
    // Nobody has seen the empty library: the log of the bulk write would only take room.
    VISTELLO_TRY(db.exec("DELETE FROM change_log"));
    VISTELLO_TRY(db.exec("DELETE FROM member_log"));
    // Must follow the generation increment: a generation raised from 4 to 5 gives a log_start of
    // 6, just past it, which matches the emptied logs.
    VISTELLO_TRY(db.exec(
        "UPDATE meta SET value = (SELECT value FROM meta WHERE key = 'generation') + 1 WHERE key = 'log_start'"));
    return tx.commit();
}

// Counts albums, assets and memberships together: 1000 assets in 10 albums give 10 + 1000 + 1000 =
// 2010.
std::size_t SyntheticLibrary::selectAllIdentifiers(const std::string& path)
{
    auto read = [&]() -> Result<std::size_t> {
        VISTELLO_ASSIGN_OR_RETURN(auto db, openForReading(path));
        std::size_t n = 0;
        std::size_t bytes = 0;
        VISTELLO_TRY(readIdentifiers(db, "SELECT identifier FROM albums ORDER BY title", n, bytes));
        // The smart albums draw on every asset with the columns their rules need.
        VISTELLO_TRY(readIdentifiers(
            db, "SELECT identifier, media_type, subtypes, favorite FROM assets ORDER BY creation_date, id", n, bytes));
        VISTELLO_TRY(readIdentifiers(db,
                                     "SELECT a.identifier FROM album_members m JOIN assets a ON a.id = m.asset_id "
                                     "ORDER BY m.album_id, m.position",
                                     n, bytes));
        // Rows that yielded no text at all count as 0.
        return bytes > 0 ? n : 0;
    };
    return read().valueOr(0);
}

std::size_t SyntheticLibrary::selectAssetIdentifiers(const std::string& path)
{
    auto read = [&]() -> Result<std::size_t> {
        VISTELLO_ASSIGN_OR_RETURN(auto db, openForReading(path));
        std::size_t n = 0;
        std::size_t bytes = 0;
        VISTELLO_TRY(readIdentifiers(db, "SELECT identifier FROM assets ORDER BY creation_date, id", n, bytes));
        return bytes > 0 ? n : 0;
    };
    return read().valueOr(0);
}
