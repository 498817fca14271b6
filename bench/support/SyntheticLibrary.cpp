/*
 * Fills a photo library with a chosen number of assets and albums by direct SQL, and reads the
 * identifiers back with plain queries as a peer figure for benchmarks. Writing opens the library
 * through PHPhotoLibrary first, then inserts assets, albums and memberships in one transaction.
 * When pictures are wanted, a small set of JPEGs is stored beforehand and shared by the assets in
 * turn; their thumbnails go in after the commit, matched to the assets by index. The readers open
 * a connection of their own and give a row count, or 0 on failure.
 */
#include "SyntheticLibrary.hpp"

#include "ImageIO/CGImage.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "LocalIdentifier.hpp"
#include "OriginalsStore.hpp"
#include "Photos/PHPhotoLibrary.hpp"
#include "Sqlite.hpp"
#include "ThumbnailStore.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    // Both settings belong to the connection, so they are made at each opening. The mapping is 1
    // GiB; a negative cache size counts KiB, so the cache is 64 MiB.
    VISTELLO_TRY(db.exec("PRAGMA mmap_size = 1073741824"));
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
        // Both counters add to what the caller passes in, so one pair can total several queries.
        bytes += st.columnText(0).size();
        ++rows;
    }
}

// One of the pictures, as written under originals/ and recorded for its assets.
struct Picture {
    // Relative to the library: the form that both `openOriginal` and the `original` column take.
    std::string stored;
    ThumbnailSource source; // its content hash is the one the assets record
    std::vector<Thumbnail> thumbnails;
};

// The shade in `drawPicture` moves a channel by at most 12, and the present colours lie between 32
// and 224, so they never reach the limits. The clamp keeps a more extreme colour from wrapping
// round.
std::uint8_t channel(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Picture k: its colour lit softly from the top, with a pale disc in the upper part at a place of its own. Smooth,
// so that its thumbnails take a few kilobytes each.
CGImage drawPicture(std::size_t k)
{
    const auto w = static_cast<int>(SyntheticLibrary::kPictureWidth);
    const auto h = static_cast<int>(SyntheticLibrary::kPictureHeight);
    const std::uint32_t colour = SyntheticLibrary::pictureColour(k);
    const int r0 = static_cast<int>((colour >> 16) & 0xff);
    const int g0 = static_cast<int>((colour >> 8) & 0xff);
    const int b0 = static_cast<int>(colour & 0xff);
    // Across the middle square, which a filled grid cell shows.
    const int cx = (w - h) / 2 + h * (static_cast<int>(k) + 1) / static_cast<int>(SyntheticLibrary::kPictures + 1);
    const int cy = h / 4;
    // With eight pictures and h = 900 the radius is 100 and the centres run from 100 to 800 across
    // the middle square, so the first and last discs just touch its sides and none is cut off.
    const int radius = h / 9;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
    for (int y = 0; y < h; ++y) {
        // Runs from +12 in the top row through 0 in the middle to about -12 at the bottom. It
        // needs signed arithmetic, as do the distances from the disc's centre.
        const int shade = (h / 2 - y) * 24 / h;
        for (int x = 0; x < w; ++x) {
            const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
            // The disc goes three fifths of the way to white and takes no shade: a channel of 48
            // becomes 48 + 207 * 3 / 5 = 172.
            const auto tone = [&](int c) { return channel(disc ? c + (255 - c) * 3 / 5 : c + shade); };
            const std::array<std::uint8_t, 4> bgra{tone(b0), tone(g0), tone(r0), 0xff};
            std::memcpy(pixels.data() + static_cast<std::size_t>((y * w + x) * 4), bgra.data(), 4);
        }
    }
    return CGImage(static_cast<std::size_t>(w), static_cast<std::size_t>(h), static_cast<std::size_t>(w) * 4,
                   std::move(pixels));
}

// Writes picture k under the library's originals folder and makes its thumbnails, as `add` would.
Result<Picture> writePicture(const LibraryFolder& library, std::size_t k)
{
    const auto jpeg = vistello::encodeJPEG(drawPicture(k), 0.85);
    if (!jpeg) {
        return Error::fromMessage("", "cannot encode a picture", library.path());
    }
    VISTELLO_ASSIGN_OR_RETURN(const std::string uuid, makeLocalIdentifier(""));
    Picture picture;
    picture.stored = Originals::relativePath(uuid, ".jpg");
    // This must be the same place that `relativePath` names, because the file is written through
    // the bucket's path but opened again through `picture.stored`.
    VISTELLO_ASSIGN_OR_RETURN(const auto bucket, library.folder({"originals", uuid.substr(0, 2)}, 0777));
    const std::string file = bucket->path() + "/" + uuid + ".jpg";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        // Flushing brings a failed write to light here, while it can still be reported. The end of
        // the block then closes the file before it is opened again for reading.
        if (!out.flush()) {
            return Error::fromMessage("writing", "cannot write the picture", file);
        }
    }
    VISTELLO_ASSIGN_OR_RETURN(const auto opened, library.openOriginal(picture.stored));
    VISTELLO_ASSIGN_OR_RETURN(picture.source, thumbnailSourceOf(opened.get(), file));
    // The hash covers the encoded bytes. SQLite integers are signed, so the 64 bits are kept as
    // they are and may read as a negative number.
    picture.source.contentHash = static_cast<std::int64_t>(XXH3_64bits(jpeg->data(), jpeg->size()));
    VISTELLO_ASSIGN_OR_RETURN(auto thumbnails, makeThumbnails(*jpeg));
    // Only the one a grid cell reads: the store answers any smaller request from it too.
    constexpr auto kCellSide = static_cast<std::int64_t>(
        (SyntheticLibrary::kCellPixels * SyntheticLibrary::kPictureWidth + SyntheticLibrary::kPictureHeight - 1) /
        SyntheticLibrary::kPictureHeight);
    // `kCellSide` is the long side whose short side still covers the cell, rounded up: a 200 pixel
    // cell and a 4:3 picture give (800 + 2) / 3 = 267.
    const auto read =
        std::find_if(thumbnails.begin(), thumbnails.end(), [&](const Thumbnail& t) { return t.side >= kCellSide; });
    if (read == thumbnails.end()) {
        return Error::fromMessage("", "no thumbnail as large as a grid cell needs", file);
    }
    picture.thumbnails.push_back(std::move(*read));
    return picture;
}

// Stores picture i % n's thumbnail for the asset `identifiers[i]`, in one transaction.
Result<void> writeThumbnails(const LibraryFolder& library, const std::vector<std::string>& identifiers,
                             const std::vector<Picture>& pictures)
{
    {
        // The store is closed again at the end of this block, before the connection below leaves
        // the write-ahead log: SQLite can't change that mode while another connection has the
        // database open.
        VISTELLO_ASSIGN_OR_RETURN(auto made, ThumbnailStore::open(library)); // the file, with its schema
    }
    VISTELLO_ASSIGN_OR_RETURN(
        auto db, SqliteDatabase::open(library.path() + "/" + ThumbnailStore::kFileName, false, false, true));
    // Pages added to the end of a file need no journal: out of the write-ahead log for the bulk write, which would
    // hold all of it a second time.
    VISTELLO_TRY(db.exec("PRAGMA journal_mode = DELETE"));
    // SQLite no longer waits for the disk, so a power cut midway can damage the file. That suits
    // only data that can be generated again.
    VISTELLO_TRY(db.exec("PRAGMA synchronous = OFF"));
    VISTELLO_TRY(db.exec("PRAGMA cache_size = -262144"));
    {
        // The block ends the statement and the transaction before the journal mode changes below,
        // which SQLite doesn't do inside a transaction.
        VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db));
        VISTELLO_ASSIGN_OR_RETURN(auto insert,
                                  db.prepare("INSERT INTO thumbnails (identifier, side, content_hash, original_size, "
                                             "original_modified, jpeg) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            // The same turn as in `write`, where `pictures` holds kPictures entries, so each row
            // carries the hash of the picture its asset records. `pictures` must not be empty.
            const Picture& picture = pictures[i % pictures.size()];
            for (const auto& thumbnail : picture.thumbnails) {
                VISTELLO_TRY(insert.reset());
                VISTELLO_TRY(insert.bind(1, identifiers[i])
                                 .bind(2, thumbnail.side)
                                 .bind(3, picture.source.contentHash)
                                 .bind(4, picture.source.size)
                                 .bind(5, picture.source.modified)
                                 .bindBlob(6, thumbnail.jpeg)
                                 .run());
            }
        }
        VISTELLO_TRY(tx.commit());
    }
    // The write-ahead mode is stored in the database file, so later connections find it set.
    return db.exec("PRAGMA journal_mode = WAL");
}

} // namespace

// Colours are 0xAARRGGBB. The index wraps just as the assets share the pictures, so an asset's
// index can be passed directly: with eight pictures, asset 9 has colour 1.
std::uint32_t SyntheticLibrary::pictureColour(std::size_t k)
{
    // Eight hues around the wheel, none near another.
    static constexpr std::array<std::uint32_t, kPictures> kColours{0xffd03030u, 0xffe08020u, 0xffd0c030u, 0xff40b040u,
                                                                   0xff30b8c8u, 0xff3050d0u, 0xff8040c0u, 0xffd040a0u};
    return kColours[k % kPictures];
}

Result<void> SyntheticLibrary::write(const std::string& path, std::size_t assets, std::size_t albums,
                                     Originals originals)
{
    std::shared_ptr<NSError> error;
    // The inserts below rely on tables that the library must already have, so this opening comes
    // before the direct connection.
    if (!PHPhotoLibrary::openLibraryAtPath(path, true, error)) {
        return Error::fromMessage("", error ? error->localizedDescription() : "cannot be opened", path);
    }
    const bool withPictures = originals == Originals::pictures;
    std::unique_ptr<LibraryFolder> folder;
    std::vector<Picture> pictures;
    if (withPictures) {
        VISTELLO_ASSIGN_OR_RETURN(folder, LibraryFolder::open(path));
        // The pictures come before the asset rows, which record their paths, sizes and hashes. An
        // error later on leaves these files in place.
        for (std::size_t k = 0; k < kPictures; ++k) {
            VISTELLO_ASSIGN_OR_RETURN(auto picture, writePicture(*folder, k));
            pictures.push_back(std::move(picture));
        }
    }
    VISTELLO_ASSIGN_OR_RETURN(auto db,
                              SqliteDatabase::open((std::filesystem::path(path) / "library.sqlite").string(), false));
    // Random identifiers land all over the unique index: keep it in memory while writing.
    VISTELLO_TRY(db.exec("PRAGMA cache_size = -262144"));
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db));
    // Parameters go by number and not by position: ?12 and ?13 are the width and height, though
    // they stand fourth and fifth.
    VISTELLO_ASSIGN_OR_RETURN(
        auto asset,
        db.prepare("INSERT INTO assets (identifier, media_type, subtypes, width, height, duration, creation_date, "
                   "modification_date, favorite, original, content_size, content_hash, content_hash_kind, added) "
                   "VALUES (?1, ?2, ?3, ?12, ?13, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11)"));
    // Row ids by asset index, for the album memberships below.
    std::vector<std::int64_t> rows;
    rows.reserve(assets);
    std::vector<std::string> identifiers;
    if (withPictures) {
        identifiers.reserve(assets);
    }
    for (std::size_t i = 0; i < assets; ++i) {
        // Every seventh asset is a video, starting with asset 0. With pictures there are none,
        // since each original is a JPEG.
        const bool video = !withPictures && i % 7 == 0;
        std::int64_t subtypes = 0;
        // The steps 7, 11, 13, 17 and 19 share no factor, so the properties occur in varied
        // combinations: asset 77 is a video with bit 17, asset 143 a photo with bits 0 and 2, and
        // asset 0 has them all.
        if (i % 11 == 0) {
            subtypes |= video ? (1 << 17) : (1 << 2);
        }
        if (i % 13 == 0) {
            subtypes |= video ? (1 << 18) : (1 << 0);
        }
        if (i % 17 == 0) {
            subtypes |= 1 << 24;
        }
        // One minute apart, so ordering by creation date gives the order of insertion.
        const double date = 600000000.0 + static_cast<double>(i) * 60.0;
        VISTELLO_ASSIGN_OR_RETURN(const std::string identifier, makeLocalIdentifier("/L0/001"));
        VISTELLO_TRY(asset.reset());
        asset.bind(1, identifier)
            .bind(2, static_cast<std::int64_t>(video ? 2 : 1))
            .bind(3, subtypes)
            .bind(4, video ? 12.5 : 0.0)
            .bind(5, date)
            .bind(6, date)
            .bind(7, static_cast<std::int64_t>(i % 19 == 0 ? 1 : 0))
            .bind(11, date);
        // Both branches must bind 8, 9, 10, 12 and 13, because SQLite stores NULL for a parameter
        // that was never bound.
        if (withPictures) {
            const Picture& picture = pictures[i % kPictures];
            asset.bind(8, picture.stored)
                .bind(9, picture.source.size)
                .bind(10, picture.source.contentHash)
                .bind(12, static_cast<std::int64_t>(kPictureWidth))
                .bind(13, static_cast<std::int64_t>(kPictureHeight));
            identifiers.push_back(identifier);
        } else {
            // No file is needed here: the index stands in for size and hash, which keeps the
            // hashes distinct.
            asset.bind(8, "/nonexistent/original-" + std::to_string(i))
                .bind(9, static_cast<std::int64_t>(i))
                .bind(10, static_cast<std::int64_t>(i))
                .bind(12, std::int64_t{4032})
                .bind(13, std::int64_t{3024});
        }
        VISTELLO_TRY(asset.run());
        // Must be read before the next insert on this connection replaces it.
        rows.push_back(db.lastInsertRowid());
    }
    VISTELLO_ASSIGN_OR_RETURN(auto album,
                              db.prepare("INSERT INTO albums (identifier, title, created) VALUES (?, ?, ?)"));
    VISTELLO_ASSIGN_OR_RETURN(auto member,
                              db.prepare("INSERT INTO album_members (album_id, asset_id, position) VALUES (?, ?, ?)"));
    for (std::size_t a = 0; a < albums; ++a) {
        VISTELLO_ASSIGN_OR_RETURN(const std::string identifier, makeLocalIdentifier("/L0/040"));
        VISTELLO_TRY(album.reset());
        // 7919 is prime, so the titles stay distinct unless `albums` is a multiple of it, and they
        // don't follow the order of insertion: ten albums are numbered 0, 9, 8, 7 and so on.
        VISTELLO_TRY(
            album.bind(1, identifier).bind(2, "Album " + std::to_string((a * 7919) % albums)).bind(3, 0.0).run());
        const std::int64_t albumRow = db.lastInsertRowid();
        std::int64_t position = 0;
        // Deals the assets out in turn, each to exactly one album: with 10 assets and 3 albums,
        // album 0 gets 0, 3, 6 and 9. Albums beyond the number of assets stay empty.
        for (std::size_t i = a; i < assets; i += albums) {
            VISTELLO_TRY(member.reset());
            VISTELLO_TRY(member.bind(1, albumRow).bind(2, rows[i]).bind(3, position++).run());
        }
    }
    VISTELLO_TRY(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
    // Nobody has seen the empty library: the log of the bulk write would only take room.
    VISTELLO_TRY(db.exec("DELETE FROM change_log"));
    VISTELLO_TRY(db.exec("DELETE FROM member_log"));
    // Runs after the generation was raised, so the log starts just past the current one: a
    // generation of 0 becomes 1 and `log_start` 2.
    VISTELLO_TRY(db.exec(
        "UPDATE meta SET value = (SELECT value FROM meta WHERE key = 'generation') + 1 WHERE key = 'log_start'"));
    VISTELLO_TRY(tx.commit());
    // Thumbnails are written only once the assets are committed; if that fails, the error is
    // returned but the asset rows remain.
    return withPictures ? writeThumbnails(*folder, identifiers, pictures) : Result<void>::success();
}

// Counts rows, not distinct identifiers. An asset counts once in the full list and again for its
// album: 1000 assets in 10 albums give 10 + 1000 + 1000 = 2010.
std::size_t SyntheticLibrary::selectAllIdentifiers(const std::string& path)
{
    // The macros return an error from the function around them, so the work sits in a lambda that
    // returns a Result, and `valueOr` turns a failure into 0.
    auto read = [&]() -> Result<std::size_t> {
        VISTELLO_ASSIGN_OR_RETURN(auto db, openForReading(path));
        std::size_t n = 0;
        std::size_t bytes = 0;
        VISTELLO_TRY(readIdentifiers(db, "SELECT identifier FROM albums ORDER BY title", n, bytes));
        // The smart albums draw on every asset with the columns their rules need.
        VISTELLO_TRY(readIdentifiers(
            db, "SELECT identifier, media_type, subtypes, favorite FROM assets ORDER BY creation_date, id", n, bytes));
        // Grouped by album and in the order of each album's positions, as `write` numbered them.
        VISTELLO_TRY(readIdentifiers(db,
                                     "SELECT a.identifier FROM album_members m JOIN assets a ON a.id = m.asset_id "
                                     "ORDER BY m.album_id, m.position",
                                     n, bytes));
        // Using the byte total makes the text that was read part of the result; an empty library
        // also gives 0.
        return bytes > 0 ? n : 0;
    };
    return read().valueOr(0);
}

// Reads only the identifier column, so the count is the number of assets, each once, in order of
// creation date with the row id deciding ties.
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
