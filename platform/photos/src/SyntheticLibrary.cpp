/*
 * Fills a new library with generated assets and albums by direct SQL, and reads identifiers back
 * with plain queries as a yardstick for the library's own fetches. Writing first opens the library
 * through its public call, which must leave a store with its schema behind, then inserts the rows
 * in one transaction. Apart from the random identifiers, the rows follow from their index, so
 * equal counts give the same mix. The two select methods open the store read-only and return how
 * many rows they read.
 */
#include "SyntheticLibrary.hpp"

#include "Photos/PHPhotoLibrary.hpp"
#include "Sqlite.hpp"
#include "StoreChangeRequest.hpp"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

// The peer reads with the same mapping and page cache the library uses, so the figures compare the work
// done and not the SQLite settings.
void tuneForReading(SqliteDatabase& db)
{
    // The mapping is given in bytes (1 GiB). A negative cache size counts in KiB, so this one is
    // 64 MiB.
    db.exec("PRAGMA mmap_size = 1073741824");
    db.exec("PRAGMA cache_size = -65536");
}

} // namespace

void SyntheticLibrary::write(const std::string& path, std::size_t assets, std::size_t albums)
{
    std::shared_ptr<NSError> error;
    if (!PHPhotoLibrary::openLibraryAtPath(path, true, error)) {
        throw std::runtime_error(error->localizedDescription());
    }
    // Creation is off here, so a missing store file is an error instead of becoming an empty
    // database without tables.
    SqliteDatabase db((std::filesystem::path(path) / "library.sqlite").string(), false);
    // Random identifiers land all over the unique index: keep it in memory while writing.
    db.exec("PRAGMA cache_size = -262144");
    // A single transaction spares a commit per row, and an exception on the way rolls back all the
    // rows.
    SqliteTransaction tx(db);
    SqliteStatement asset(db, "INSERT INTO assets (identifier, media_type, subtypes, width, height, duration, "
                              "creation_date, modification_date, favorite, original, content_size, content_hash, "
                              "added) VALUES (?, ?, ?, 4032, 3024, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::vector<std::int64_t> rows;
    rows.reserve(assets);
    for (std::size_t i = 0; i < assets; ++i) {
        // The divisors are different primes, so the traits mix in all combinations over a long
        // enough run. Asset 0 has every trait, 13 is a photo with bit 0, and 77 is a video with
        // bit 17.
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
        // Assets lie 60 seconds apart, so date order is the same as insertion order.
        const double date = 600000000.0 + static_cast<double>(i) * 60.0;
        asset.reset();
        // Size and hash are both the index, so no two assets look like duplicates by these
        // columns. The original is just a made-up path; no file is written for it.
        asset.bind(1, makeLocalIdentifier("/L0/001"))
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
            .run();
        // Keeps the row id of asset i at rows[i], for the album loop below.
        rows.push_back(db.lastInsertRowid());
    }
    SqliteStatement album(db, "INSERT INTO albums (identifier, title, created) VALUES (?, ?, ?)");
    SqliteStatement member(db, "INSERT INTO album_members (album_id, asset_id, position) VALUES (?, ?, ?)");
    for (std::size_t a = 0; a < albums; ++a) {
        album.reset();
        // The multiplier puts titles out of creation order, so sorting by title has work to do:
        // with 10 albums the numbers run 0, 9, 8, 7 and so on.
        album.bind(1, makeLocalIdentifier("/L0/040"))
            .bind(2, "Album " + std::to_string((a * 7919) % albums))
            .bind(3, 0.0)
            .run();
        const std::int64_t albumRow = db.lastInsertRowid();
        std::int64_t position = 0;
        // Stepping by the album count puts each asset in exactly one album. With 10 assets and 3
        // albums, album 0 gets assets 0, 3, 6 and 9, and album 1 gets 1, 4 and 7.
        for (std::size_t i = a; i < assets; i += albums) {
            member.reset();
            member.bind(1, albumRow).bind(2, rows[i]).bind(3, position++).run();
        }
    }
    db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'");
    // Nobody has seen the empty library: the log of the bulk write would only take room.
    db.exec("DELETE FROM change_log");
    // Has to follow the generation update, as it reads the new value: at generation 8 the log
    // starts at 9, matching the emptied table.
    db.exec("UPDATE meta SET value = (SELECT value FROM meta WHERE key = 'generation') + 1 WHERE key = 'log_start'");
    tx.commit();
}

std::size_t SyntheticLibrary::selectAllIdentifiers(const std::string& path)
{
    SqliteDatabase db((std::filesystem::path(path) / "library.sqlite").string(), false, true);
    tuneForReading(db);
    std::size_t n = 0;
    std::size_t bytes = 0;
    auto read = [&](const char* sql) {
        SqliteStatement st(db, sql);
        while (st.step()) {
            // Only the first column is copied out; the others are still part of the query.
            bytes += st.columnText(0).size();
            ++n;
        }
    };
    read("SELECT identifier FROM albums ORDER BY title");
    // The smart albums draw on every asset with the columns their rules need.
    read("SELECT identifier, media_type, subtypes, favorite FROM assets ORDER BY creation_date, id");
    read("SELECT a.identifier FROM album_members m JOIN assets a ON a.id = m.asset_id ORDER BY m.album_id, m.position");
    // The result depends on the summed lengths, so the text of the rows really has to be read.
    // With 3 albums and 10 assets from write, the count is 3 + 10 + 10 = 23.
    return bytes > 0 ? n : 0;
}

std::size_t SyntheticLibrary::selectAssetIdentifiers(const std::string& path)
{
    SqliteDatabase db((std::filesystem::path(path) / "library.sqlite").string(), false, true);
    tuneForReading(db);
    std::size_t n = 0;
    std::size_t bytes = 0;
    // The id settles the order of assets with equal dates.
    SqliteStatement st(db, "SELECT identifier FROM assets ORDER BY creation_date, id");
    while (st.step()) {
        bytes += st.columnText(0).size();
        ++n;
    }
    return bytes > 0 ? n : 0;
}
