#pragma once

#include "Foundation/Mutex.hpp"
#include "Foundation/Result.hpp"
#include "ImageIO/CGImage.hpp"
#include "Sqlite.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class LibraryFolder;

// A stored thumbnail: a JPEG, upright, whose larger side is `side`.
struct Thumbnail {
    std::int64_t side = 0;
    std::vector<std::uint8_t> jpeg;
};

// The original a thumbnail was made from: its content hash as the store records it, and the file's size and
// modification time, so that a reader holding only the file tells a changed one from the one it was made of.
struct ThumbnailSource {
    std::int64_t contentHash = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since 1970
    bool operator==(const ThumbnailSource&) const = default;
};

// The library's thumbnails, in their own SQLite file beside the store ("thumbnails.sqlite"): blobs keyed by
// asset identifier and side, each row naming the original it was made from. Kept apart from the store so that
// the store stays small, writing thumbnails never takes the store's write lock, and a lost or damaged file costs
// only a rebuild. Safe to use from several threads (one connection, under a mutex).
class ThumbnailStore {
public:
    static constexpr const char* kFileName = "thumbnails.sqlite";
    // The sizes kept per asset (larger side; a smaller picture keeps its own size, once).
    static constexpr std::array<std::int64_t, 2> kSides{256, 512};
    static constexpr std::int64_t kLargestSide = 512;

    // Opens the library's thumbnail file, made when missing (when the folder is writable; else read-only, and
    // none when there is no file). A link or anything but a file at its name, or at its log's, is an error: never
    // followed, moved or removed. A damaged file is set aside ("thumbnails.sqlite.damaged-TIME", with its log)
    // and a new one made (unless `mayReplace` is false: then it is only the error); one made by a newer build is an
    // error and left alone.
    static vistello::Result<std::unique_ptr<ThumbnailStore>> open(const LibraryFolder& library, bool mayReplace = true);

    struct Found {
        Thumbnail thumbnail;
        ThumbnailSource source;
    };
    // The asset's smallest thumbnail whose side is at least `side`; none when it has none that large.
    vistello::Result<std::optional<Found>> find(const std::string& identifier, std::int64_t side);
    struct Entry {
        std::string identifier;
        ThumbnailSource source;
        std::vector<Thumbnail> thumbnails;
    };
    // Replaces the thumbnails of each asset named with these, in one transaction.
    vistello::Result<void> put(const std::vector<Entry>& entries);
    // Removes every thumbnail of the assets named.
    vistello::Result<void> drop(const std::vector<std::string>& identifiers);
    // What is stored: each asset's thumbnail sides with the original they were made of.
    struct Row {
        std::string identifier;
        std::int64_t side = 0;
        ThumbnailSource source;
    };
    vistello::Result<std::vector<Row>> rows();

    bool readOnly() const { return readOnly_; }
    const std::string& path() const { return path_; }

    // Moves a damaged thumbnail file (and its log) aside, when the file at its name is still the one `store` has
    // open; the name it now has, or empty when nothing was moved.
    static std::string setAside(const LibraryFolder& library, const ThumbnailStore& store);

    ThumbnailStore(SqliteDatabase db, std::string path, bool readOnly, std::uint64_t device, std::uint64_t inode)
        : db_(std::move(db)), path_(std::move(path)), readOnly_(readOnly), device_(device), inode_(inode)
    {
    }

private:
    vistello::Mutex mutex_;
    SqliteDatabase db_ VISTELLO_GUARDED_BY(mutex_);
    std::string path_;
    bool readOnly_;
    std::uint64_t device_; // the file opened, to tell it from one made at its name since
    std::uint64_t inode_;
};

// The thumbnails of a picture held in memory, decoded at the scale the largest side needs with its orientation
// applied; an error when it does not decode.
vistello::Result<std::vector<Thumbnail>> makeThumbnails(std::span<const std::uint8_t> picture);
// The thumbnails of an upright image already decoded (at least kLargestSide, or the whole picture). `original`,
// when given, holds the bytes it was decoded from: a small upright JPEG serves as its own thumbnail at its size.
vistello::Result<std::vector<Thumbnail>> makeThumbnails(const CGImage& image,
                                                        std::span<const std::uint8_t> original = {});
// A stored thumbnail decoded with its larger side `side` (at most its own); null when it does not decode.
std::shared_ptr<CGImage> decodeThumbnail(const Thumbnail& thumbnail, std::size_t side);

// Whether thumbnails made of `source` belong to the asset's original as it is now: the content hash the store records
// for it (`contentHash`), and the size and time of its file `stored` in the library (opened without following links).
bool thumbnailsFit(const LibraryFolder& library, const std::string& stored, std::int64_t contentHash,
                   const ThumbnailSource& source);

// The size and modification time of an open original, as a thumbnail made of it records them (its hash unset).
vistello::Result<ThumbnailSource> thumbnailSourceOf(int fd, const std::string& path);

// The thumbnails and store of the library that holds the original at `path` ("<library>/originals/XX/<name>"), for
// image requests: opened once per library in this process (again when the folder at that path is another one);
// null when `path` is no library's original or the library has no usable thumbnail file.
struct LibraryThumbnails {
    std::string libraryPath;
    std::shared_ptr<ThumbnailStore> store;
    // The content hash the library's store records for the asset, and the size it records; none when the store
    // cannot be read or has no such asset (then nothing is stored for it).
    std::optional<std::pair<std::int64_t, std::int64_t>> recordedContent(const std::string& identifier);

    vistello::Mutex mutex;
    std::optional<SqliteDatabase> library VISTELLO_GUARDED_BY(mutex);
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
std::shared_ptr<LibraryThumbnails> thumbnailsForOriginal(const std::string& path);
// After a read that found the thumbnail file damaged: sets it aside and forgets it, so the next request makes a new
// one.
void thumbnailFileDamaged(const std::shared_ptr<LibraryThumbnails>& thumbnails);
