/*
 * Keeps small JPEG copies of a library's pictures in an SQLite file inside the library folder, and
 * makes, checks and decodes them. thumbnailsForOriginal leads from an original's path to the open
 * store of its library; find then gives a stored picture of sufficient size, thumbnailsFit tells
 * whether it still matches its original, and decodeThumbnail turns it into pixels. In the other
 * direction, makeThumbnails encodes the sizes and put replaces an asset's rows in one transaction.
 * Each store runs its statements under its own mutex, while a separate lock guards the
 * process-wide list of open libraries. When a store reports damage, thumbnailFileDamaged takes it
 * off that list and has its file renamed, so that the next request opens a new one.
 */
#include "ThumbnailStore.hpp"

#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "JPEGDecoder.hpp"
#include "OriginalsStore.hpp"
#include "PixelOps.hpp"
#include "StoreSchema.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::Guarded;
using vistello::MutexLock;
using vistello::PropertyList;
using vistello::Result;

namespace {

// Must equal the user_version that kSchema sets. prepareFile creates the table only at version 0,
// so raising this number also needs a step there that changes files of the older version.
constexpr std::int64_t kThumbnailSchema = 1;
// Small enough for a grid of hundreds, and indistinguishable from the original at that size.
constexpr double kQuality = 0.8;
// Pages large enough that a 256-pixel thumbnail sits in its row's page, read at once (no overflow chain).
constexpr const char* kSetUp = "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL";
// One row for each asset and size. The primary key also serves kFind, which looks up one
// identifier and walks its sides in order. The hash, size and time describe the original the
// picture was made from, which is what thumbnailsFit compares.
constexpr const char* kSchema =
    "CREATE TABLE thumbnails (identifier TEXT NOT NULL, side INTEGER NOT NULL, content_hash INTEGER NOT NULL, "
    "original_size INTEGER NOT NULL, original_modified INTEGER NOT NULL, jpeg BLOB NOT NULL, "
    "PRIMARY KEY (identifier, side)); PRAGMA user_version = 1";
// The smallest stored picture that is at least as large as asked. With rows of sides 200 and 800,
// asking for 300 gives the 800 one, and asking for 900 gives no row.
constexpr const char* kFind = "SELECT side, content_hash, original_size, original_modified, jpeg FROM thumbnails "
                              "WHERE identifier = ?1 AND side >= ?2 ORDER BY side LIMIT 1";
constexpr const char* kDrop = "DELETE FROM thumbnails WHERE identifier = ?1";
constexpr const char* kInsert = "INSERT INTO thumbnails (identifier, side, content_hash, original_size, "
                                "original_modified, jpeg) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Leaves out the jpeg column, so listing a large file does not gather its pictures in memory.
constexpr const char* kRows = "SELECT identifier, side, content_hash, original_size, original_modified FROM thumbnails "
                              "ORDER BY identifier, side";

// The schema, made in a new file; a file of a newer build is refused.
Result<void> prepareFile(SqliteDatabase& db, bool readOnly)
{
    VISTELLO_ASSIGN_OR_RETURN(const std::int64_t version, schemaVersion(db));
    if (version > kThumbnailSchema) {
        return Error::fromMessage("opening", "made by a newer version (schema " + std::to_string(version) + ")",
                                  db.path());
    }
    // A file already set up returns here, before anything is written.
    if (version == kThumbnailSchema) {
        return Result<void>::success();
    }
    if (readOnly) {
        return Error::fromMessage("opening", "no thumbnails yet, and the library is read-only", db.path());
    }
    // Has to run before the transaction: SQLite cannot switch to the write-ahead log inside one,
    // and the page size can no longer change once the file uses that log.
    VISTELLO_TRY(db.exec(kSetUp));
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db));
    VISTELLO_ASSIGN_OR_RETURN(const std::int64_t now, schemaVersion(db)); // another process may have made it
    // Two processes opening a new file can both have read version 0 above. The later one reads 1
    // here and skips kSchema, whose CREATE TABLE would fail on the existing table.
    if (now == 0) {
        VISTELLO_TRY(db.exec(kSchema));
    }
    return tx.commit();
}

// Moves the thumbnail file and its log aside (only files: a link is never moved); the new name of the file.
std::string moveAside(int folder, const std::string& folderPath)
{
    // The time is taken once, so the file and its log get the same stem. The suffix goes after the
    // stamp ("...damaged-20260501T140322Z-wal"), because SQLite finds a log by the database's full
    // name plus "-wal".
    const std::string base = std::string(ThumbnailStore::kFileName) + ".damaged-" + utcTimeStamp();
    std::string moved;
    for (const std::string_view suffix : {"", "-wal", "-shm"}) {
        const std::string name = std::string(ThumbnailStore::kFileName).append(suffix);
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const std::string target = std::string(base).append(suffix);
        // RENAME_NOREPLACE makes the rename fail rather than overwrite a file set aside in the
        // same second. The result is set for the main file alone, so an empty return tells the
        // caller that the main file is still in place.
        if (::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0 && suffix.empty()) {
            moved = std::string(folderPath).append("/").append(target);
        }
    }
    return moved;
}

// Whether each of the file's names holds a file or nothing (never a link, a folder or a device).
Result<void> onlyFiles(int folder, const std::string& folderPath)
{
    // The log names are checked too, because SQLite opens them by name beside the main file. A
    // missing name passes, since a new store has none of them yet.
    for (const std::string_view suffix : {"", "-wal", "-shm"}) {
        const std::string name = std::string(ThumbnailStore::kFileName).append(suffix);
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
            const std::string path = std::string(folderPath).append("/").append(name);
            std::string what = path;
            what += S_ISLNK(info.st_mode) ? ": a symbolic link" : ": not a file";
            what += " where the thumbnails should be (left alone)";
            return Error::fromErrno(S_ISLNK(info.st_mode) ? ELOOP : EINVAL, "opening", path).within(what);
        }
    }
    return Result<void>::success();
}

} // namespace

// Runs at most two rounds: the first opens the file or finds it damaged, the second opens the one
// made in its place. A missing file is created when the folder can be written.
Result<std::unique_ptr<ThumbnailStore>> ThumbnailStore::open(const LibraryFolder& library, bool mayReplace)
{
    const int folder = library.descriptor();
    const std::string path = library.path() + "/" + kFileName;
    for (int attempt = 0;; ++attempt) {
        VISTELLO_TRY(onlyFiles(folder, library.path()));
        struct stat info {};
        const bool exists = ::fstatat(folder, kFileName, &info, AT_SYMLINK_NOFOLLOW) == 0;
        // Asks with the effective user, as opening a file does. The folder counts as well as the
        // file, because SQLite creates its log files beside the database.
        const bool folderWritable = ::faccessat(folder, ".", W_OK, AT_EACCESS) == 0;
        const bool readOnly = !folderWritable || (exists && ::faccessat(folder, kFileName, W_OK, AT_EACCESS) != 0);
        if (!exists && readOnly) {
            return Error::fromErrno(ENOENT, "opening", path).within("no thumbnails in a read-only library");
        }
        auto db = SqliteDatabase::open(path, !readOnly, readOnly, true);
        if (!db) {
            return std::move(db).error();
        }
        auto ready = prepareFile(*db, readOnly);
        if (ready) {
            // The identity is read after opening, since a new file has no inode before that.
            // setAside later compares it with the file then found under the name.
            if (::fstatat(folder, kFileName, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
                return Error::fromErrno(errno, "fstatat", path);
            }
            return std::make_unique<ThumbnailStore>(std::move(db).value(), path, readOnly, info.st_dev, info.st_ino);
        }
        // A damaged file holds nothing the originals cannot give again: it is set aside and made anew, once.
        if (readOnly || !mayReplace || attempt > 0 || !sqliteFoundDamage(ready.error())) {
            return std::move(ready).error();
        }
        {
            // Ends the connection before the files are renamed. SQLite may write back and delete
            // the log when it closes, and that must not happen to names that have been moved or
            // taken by a new file.
            [[maybe_unused]] auto closed = std::move(db).value();
        }
        // If the main file did not move, another round would meet the same damage, so the first
        // error is returned.
        if (moveAside(folder, library.path()).empty()) {
            return std::move(ready).error();
        }
    }
}

// Moves the file only if it is still the one `store` opened, by device and inode. When another
// process has already put a new file under the name, that file stays and the result is empty.
std::string ThumbnailStore::setAside(const LibraryFolder& library, const ThumbnailStore& store)
{
    struct stat info {};
    if (store.readOnly_ || ::fstatat(library.descriptor(), kFileName, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_dev != store.device_ || info.st_ino != store.inode_) {
        return {};
    }
    return moveAside(library.descriptor(), library.path());
}

// An empty optional means that no row is large enough; an error means that the database failed.
// The lock is held until the columns are read, because the cached statement is shared between
// calls.
Result<std::optional<ThumbnailStore::Found>> ThumbnailStore::find(const std::string& identifier, std::int64_t side)
{
    MutexLock lock(mutex_);
    VISTELLO_ASSIGN_OR_RETURN(auto st, db_.cached(kFind));
    st->bind(1, identifier).bind(2, side);
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st->step());
    if (!found) {
        return std::optional<Found>();
    }
    // The order follows kFind's columns: side 0 and jpeg 4 make the thumbnail, 1 to 3 its source.
    return std::optional<Found>(
        Found{{st->columnInt(0), st->columnBlob(4)}, {st->columnInt(1), st->columnInt(2), st->columnInt(3)}});
}

// Deletes the stored sizes of each named asset before inserting, so a new set with fewer sizes
// leaves no old one behind. An entry without thumbnails just removes the asset's rows.
Result<void> ThumbnailStore::put(const std::vector<Entry>& entries)
{
    MutexLock lock(mutex_);
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db_));
    // An asset named twice keeps the thumbnails it is given last.
    std::map<std::string_view, std::size_t> last;
    std::size_t sizes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        VISTELLO_ASSIGN_OR_RETURN(auto drop, db_.cached(kDrop));
        VISTELLO_TRY(drop->bind(1, entries[i].identifier).run());
        // The keys are views into `entries`, which outlives the map. The index of the last entry
        // decides below which one is inserted; inserting both could break the primary key and fail
        // the whole batch.
        last[entries[i].identifier] = i;
        sizes = std::max(sizes, entries[i].thumbnails.size());
    }
    // Size by size: rows of one size fill the pages evenly, where a small and a large one after the other left a
    // third of each page empty (and the file, written twice through its log, a third larger).
    for (std::size_t k = 0; k < sizes; ++k) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            // Two assets with two sizes each go in as A0, B0, A1, B1. An asset with fewer sizes is
            // passed over in the later rounds.
            if (k >= entry.thumbnails.size() || last[entry.identifier] != i) {
                continue;
            }
            const auto& thumbnail = entry.thumbnails[k];
            VISTELLO_ASSIGN_OR_RETURN(auto insert, db_.cached(kInsert));
            VISTELLO_TRY(insert->bind(1, entry.identifier)
                             .bind(2, thumbnail.side)
                             .bind(3, entry.source.contentHash)
                             .bind(4, entry.source.size)
                             .bind(5, entry.source.modified)
                             .bindBlob(6, thumbnail.jpeg)
                             .run());
        }
    }
    return tx.commit();
}

Result<void> ThumbnailStore::drop(const std::vector<std::string>& identifiers)
{
    // Nothing to drop takes neither the lock nor a transaction. An identifier without rows is no
    // error either: its DELETE matches nothing.
    if (identifiers.empty()) {
        return Result<void>::success();
    }
    MutexLock lock(mutex_);
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db_));
    for (const auto& identifier : identifiers) {
        VISTELLO_ASSIGN_OR_RETURN(auto drop, db_.cached(kDrop));
        VISTELLO_TRY(drop->bind(1, identifier).run());
    }
    return tx.commit();
}

// The rows of one asset come together, smallest side first, as kRows orders them. The lock is held
// for the whole listing, so find and put on this store wait for it.
Result<std::vector<ThumbnailStore::Row>> ThumbnailStore::rows()
{
    MutexLock lock(mutex_);
    VISTELLO_ASSIGN_OR_RETURN(auto st, db_.prepare(kRows));
    std::vector<Row> rows;
    for (;;) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            return rows;
        }
        rows.push_back({st.columnText(0), st.columnInt(1), {st.columnInt(2), st.columnInt(3), st.columnInt(4)}});
    }
}

// Gives null when the bytes are not a picture or `side` is 0. No turning is requested, because
// makeThumbnails stores pictures that are already upright.
std::shared_ptr<CGImage> decodeThumbnail(const Thumbnail& thumbnail, std::size_t side)
{
    auto source = CGImageSourceCreateWithData(thumbnail.jpeg);
    if (!source || side == 0) {
        return nullptr;
    }
    // From the picture itself, never from a thumbnail in its metadata (a small original stored as it is may carry
    // one, which need not show the same picture).
    return CGImageSourceCreateThumbnailAtIndex(
        source, 0,
        {{kCGImageSourceThumbnailMaxPixelSize, PropertyList(static_cast<std::int64_t>(side))},
         {kCGImageSourceCreateThumbnailFromImageAlways, PropertyList(true)}});
}

// Decodes once, upright and bounded by the largest side, and makes the smaller sizes from that.
// For a picture beyond the bound, the decoded size differs from the file's own, so
// servesAsItsOwnThumbnail refuses the original.
Result<std::vector<Thumbnail>> makeThumbnails(std::span<const std::uint8_t> picture)
{
    auto source = CGImageSourceCreateWithData(picture);
    if (!source) {
        return Error::fromMessage("making thumbnails", "not a picture");
    }
    auto image = CGImageSourceCreateThumbnailAtIndex(
        source, 0,
        {{kCGImageSourceCreateThumbnailWithTransform, PropertyList(true)},
         {kCGImageSourceThumbnailMaxPixelSize, PropertyList(ThumbnailStore::kLargestSide)}});
    if (!image) {
        return Error::fromMessage("making thumbnails", "the picture does not decode");
    }
    return makeThumbnails(*image, picture);
}

namespace {

// Whether `original` can be stored as the thumbnail of `image`, the whole picture decoded upright: a JPEG of the
// image's size that the direct decoder reads, with no orientation to apply, and not larger than half a byte a pixel
// (a re-encode would be smaller than a file that carries much besides its picture).
bool servesAsItsOwnThumbnail(const CGImage& image, std::span<const std::uint8_t> original)
{
    // The cheap test comes before any parsing. A 200 by 100 image has 20000 pixels, so its file
    // may have at most 10000 bytes. An empty span means there is no file to reuse.
    if (original.empty() || original.size() > image.width() * image.height() / 2) {
        return false;
    }
    const auto source = CGImageSourceCreateWithData(original);
    // Orientation 1 means upright. Any other value would need a turn that decodeThumbnail does not
    // make.
    if (!source || source->format() != CGImageSource::Format::jpeg || source->orientation() != 1 ||
        source->pixelWidth() != image.width() || source->pixelHeight() != image.height()) {
        return false;
    }
    const auto header = JPEGDecoder::readHeader(original);
    return header && header->directlyDecodable;
}

} // namespace

// Needs kSides in growing order, because the loop ends at the first side that is not smaller than
// the picture. If the sides were 100 and 400, a 300 by 200 picture would give one of 100 and then
// itself at 300.
Result<std::vector<Thumbnail>> makeThumbnails(const CGImage& image, std::span<const std::uint8_t> original)
{
    const auto encode = [](const CGImage& from) -> Result<Thumbnail> {
        auto jpeg = vistello::encodeJPEG(from, kQuality);
        if (!jpeg) {
            return Error::fromMessage("making thumbnails", "cannot encode the thumbnail");
        }
        // The side recorded is the longer edge the picture really has, which is what kFind
        // compares with the side asked for.
        return Thumbnail{static_cast<std::int64_t>(std::max(from.width(), from.height())), std::move(*jpeg)};
    };
    // Pixels take four bytes, and the last row need not be padded to the full stride: 10 by 3
    // pixels with 64 bytes a row need 64 * 2 + 40 = 168. Zero height is tested first, since the
    // unsigned height - 1 would wrap around.
    if (image.width() == 0 || image.height() == 0 || image.bytesPerRow() < image.width() * 4 ||
        image.pixels().size() < image.bytesPerRow() * (image.height() - 1) + image.width() * 4) {
        return Error::fromMessage("making thumbnails", "the picture has no pixels");
    }
    const auto larger = static_cast<std::int64_t>(std::max(image.width(), image.height()));
    std::vector<Thumbnail> thumbnails;
    for (const std::int64_t side : ThumbnailStore::kSides) {
        if (side >= larger) {
            // The picture is this small: kept at its own size, once; its own file when that will do (no encode).
            if (servesAsItsOwnThumbnail(image, original)) {
                thumbnails.push_back({larger, std::vector<std::uint8_t>(original.begin(), original.end())});
                break;
            }
            VISTELLO_ASSIGN_OR_RETURN(Thumbnail whole, encode(image));
            thumbnails.push_back(std::move(whole));
            break;
        }
        std::size_t width = 0;
        std::size_t height = 0;
        PixelOps::fit(image.width(), image.height(), static_cast<std::size_t>(side), width, height);
        std::vector<std::uint8_t> pixels(width * height * 4);
        // Each size is shrunk from the full image, not from the size before it, so losses do not
        // add up. The result has no padding, hence the width * 4 given to CGImage below.
        if (!PixelOps::shrink(image.pixels().data(), image.width(), image.height(), image.bytesPerRow(), pixels.data(),
                              width, height)) {
            return Error::fromMessage("making thumbnails", "cannot shrink the picture");
        }
        VISTELLO_ASSIGN_OR_RETURN(Thumbnail made, encode(CGImage(width, height, width * 4, std::move(pixels))));
        thumbnails.push_back(std::move(made));
    }
    return thumbnails;
}

// Describes the file behind the open descriptor, whatever its name points to by now. The content
// hash is left 0, since the content is not read; a caller that stores the source has to fill it
// in.
Result<ThumbnailSource> thumbnailSourceOf(int fd, const std::string& path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Error::fromErrno(errno, "fstat", path);
    }
    // The time is one number in nanoseconds, so 5 s and 7 ns give 5000000007 and two changes
    // within one second can still differ.
    return ThumbnailSource{0, static_cast<std::int64_t>(info.st_size),
                           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Compares the hash first, which needs no file access. Then the original's present size and time
// stand for its content, which is not read again. An original that cannot be opened or examined
// counts as not fitting.
bool thumbnailsFit(const LibraryFolder& library, const std::string& stored, std::int64_t contentHash,
                   const ThumbnailSource& source)
{
    if (source.contentHash != contentHash) {
        return false;
    }
    auto file = library.openOriginal(stored);
    auto now = file ? thumbnailSourceOf(file->get(), stored) : Result<ThumbnailSource>(file.error());
    return now && now->size == source.size && now->modified == source.modified;
}

namespace {

// The libraries whose thumbnails requests have read, most recent last (a process uses one or two).
constexpr std::size_t kOpenLibraries = 8;

// The folder stays open with the store because thumbnailFileDamaged needs its descriptor to rename
// the files.
struct OpenThumbnails {
    std::shared_ptr<LibraryThumbnails> thumbnails;
    std::shared_ptr<LibraryFolder> folder;
};

Guarded<std::vector<OpenThumbnails>>& openThumbnails()
{
    static auto* open = new Guarded<std::vector<OpenThumbnails>>(); // never destroyed: workers may run at exit
    return *open;
}

} // namespace

// Gives the content hash, then the size, from the library's own database, opened at the first call
// and kept. A failed open keeps nothing, so the next call tries again. No row and a failure both
// give nullopt, and the mutex covers the opening as well as the shared statement.
std::optional<std::pair<std::int64_t, std::int64_t>> LibraryThumbnails::recordedContent(const std::string& identifier)
{
    MutexLock lock(mutex);
    if (!library) {
        auto opened = SqliteDatabase::open(libraryPath + "/library.sqlite", false, true, true);
        if (!opened) {
            return std::nullopt;
        }
        library.emplace(std::move(opened).value());
    }
    auto st = library->cached("SELECT content_hash, content_size FROM assets WHERE identifier = ?1");
    if (!st) {
        return std::nullopt;
    }
    (*st)->bind(1, identifier);
    auto found = (*st)->step();
    if (!found || !*found) {
        return std::nullopt;
    }
    return std::make_pair((*st)->columnInt(0), (*st)->columnInt(1));
}

// Searches under the lock, opens without it so that a slow file does not hold up other libraries,
// and locks again to add the result. Null means that the path belongs to no library or that its
// folder or store did not open.
std::shared_ptr<LibraryThumbnails> thumbnailsForOriginal(const std::string& path)
{
    const std::string libraryPath = Originals::libraryOf(path);
    if (libraryPath.empty()) {
        return nullptr;
    }
    struct stat info {};
    if (::stat(libraryPath.c_str(), &info) != 0) {
        return nullptr;
    }
    {
        auto open = openThumbnails().lock();
        for (auto it = open->begin(); it != open->end(); ++it) {
            const auto& t = *it->thumbnails;
            // The folder's device and inode must match too: a library replaced by another at the
            // same path must not be served from the old store.
            if (t.libraryPath == libraryPath && t.device == info.st_dev && t.inode == info.st_ino) {
                auto found = it->thumbnails;
                // Moves the entry to the end as the most recent: A, B, C becomes B, C, A when A is
                // found. `found` is copied before, because `it` refers to a different entry
                // afterwards.
                std::rotate(it, it + 1, open->end());
                return found;
            }
        }
    }
    auto folder = LibraryFolder::open(libraryPath);
    if (!folder) {
        return nullptr;
    }
    auto store = ThumbnailStore::open(**folder);
    if (!store) {
        return nullptr;
    }
    auto thumbnails = std::make_shared<LibraryThumbnails>();
    thumbnails->libraryPath = libraryPath;
    thumbnails->store = std::move(store).value();
    thumbnails->device = info.st_dev;
    thumbnails->inode = info.st_ino;
    auto open = openThumbnails().lock();
    // Removes an entry for a replaced folder, or one that another thread added while this one was
    // opening. Requests that hold the removed store keep it alive through their shared pointer.
    std::erase_if(*open, [&](const OpenThumbnails& o) { return o.thumbnails->libraryPath == libraryPath; });
    // With eight libraries open, the first entry goes, which is the one used longest ago.
    if (open->size() >= kOpenLibraries) {
        open->erase(open->begin());
    }
    open->push_back({thumbnails, std::shared_ptr<LibraryFolder>(std::move(folder).value())});
    return thumbnails;
}

// Matches the very object the caller read from. The first report removes the entry, so later ones
// for the same store find nothing and return.
void thumbnailFileDamaged(const std::shared_ptr<LibraryThumbnails>& thumbnails)
{
    std::shared_ptr<LibraryFolder> folder;
    {
        auto open = openThumbnails().lock();
        for (auto it = open->begin(); it != open->end(); ++it) {
            if (it->thumbnails == thumbnails) {
                folder = it->folder;
                open->erase(it);
                break;
            }
        }
    }
    // The rename happens after the lock is released. setAside checks the inode again, so a file
    // made anew in the meantime stays.
    if (folder) {
        ThumbnailStore::setAside(*folder, *thumbnails->store);
    }
}
