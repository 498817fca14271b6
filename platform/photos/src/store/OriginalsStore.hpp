#pragma once

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FolderHandle.hpp"
#include "Foundation/Result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class SqliteDatabase;

// Where the originals live: "originals/XX/<uuid>.<ext>" inside the library folder, stored in the
// database relative to that folder (so the library can be moved). A stored path of any other shape
// (absolute, climbing out, another name) was not written by this store: it names nothing, and is never
// opened, removed or written.
namespace Originals {
// The stored (relative) path of a new original.
std::string relativePath(const std::string& uuid, const std::string& extension);
// The stored path of the original named `fileName` ("<UUID><.ext>"); empty for a name this store does not give.
std::string storedPathOf(const std::string& fileName);
// Whether `stored` has the shape this store writes: "originals/XX/<UUID><.ext>", XX the UUID's first two
// characters.
bool isOwnPath(const std::string& stored);
// The file a stored path names, for a library in `libraryFolder`; empty when the path is not the store's own.
std::string resolve(const std::string& libraryFolder, const std::string& stored);
// Opens for reading the file at `path`: an original of a library ("<library>/originals/XX/<name>") is reached
// from its library folder without following any link; any other file (an asset made by a caller) as it is.
vistello::Result<vistello::FileDescriptor> openForReading(const std::string& path);
// The library folder of an original at `path` ("<library>/originals/XX/<name>"); empty for any other path.
std::string libraryOf(const std::string& path);
} // namespace Originals

// The library folder, opened once: every file operation of the store inside it goes through its
// descriptor, one component at a time, and never follows a link (a link where a folder or an original
// should be is an error naming it). Links above the folder and the folder itself are the user's choice.
class LibraryFolder {
public:
    static vistello::Result<std::unique_ptr<LibraryFolder>> open(const std::string& path);

    const std::string& path() const { return handle_->path(); }
    int descriptor() const { return handle_->descriptor(); }

    // The folder `components` beneath the library (made with `createMode` when missing and that is >= 0).
    vistello::Result<std::unique_ptr<vistello::FolderHandle>> folder(const std::vector<std::string>& components,
                                                                     int createMode = -1) const;

    enum class Kind { missing, file, link, other };
    // What is at a stored path, never followed; the path must be the store's own.
    vistello::Result<Kind> kindOf(const std::string& stored) const;
    // Opens an original for reading; a link is refused, never read through.
    vistello::Result<vistello::FileDescriptor> openOriginal(const std::string& stored) const;
    // Removes an original (a link or anything but a file there is left alone, and is an error).
    vistello::Result<void> removeOriginal(const std::string& stored) const;
    // Bucket folders opened by earlier moves of a run of them, by bucket name.
    using OpenBuckets = std::map<std::string, std::unique_ptr<vistello::FolderHandle>>;
    // Moves the file `name` of the open folder `from` (at `fromPath`) to the place of `stored`, making its
    // bucket when missing; never over an existing file. With `buckets`, a bucket opened before is used again
    // (a batch places hundreds of originals in a few hundred buckets).
    vistello::Result<void> placeOriginal(int from, const std::string& fromPath, const std::string& name,
                                         const std::string& stored, OpenBuckets* buckets = nullptr) const;
    // Whether this process may create and remove files in the folder of `stored` (made when missing).
    vistello::Result<void> checkWritable(const std::string& stored) const;

    // Removes the tree `name` in the open folder `parent` without following any link in it.
    static void removeTree(int parent, const std::string& name);
    // The names in the open folder `fd`, with what each is (never followed).
    struct Entry {
        std::string name;
        Kind kind;
    };
    static vistello::Result<std::vector<Entry>> entries(int fd, const std::string& path);

    explicit LibraryFolder(std::unique_ptr<vistello::FolderHandle> handle) : handle_(std::move(handle)) {}

private:
    // The stored path split into its bucket ("XX") and file name; "path outside the library" otherwise.
    vistello::Result<std::pair<std::string, std::string>> split(const std::string& stored) const;

    std::unique_ptr<vistello::FolderHandle> handle_;
};

// A staging folder inside the library ("staging/<random>/") for the originals of one batch: files are
// copied in here and moved to their place under "originals/" only after the database commit. The folder
// belongs to this process for as long as it holds the lock on "staging/<random>.lock"; a folder whose
// lock nobody holds (its process ended or was killed) is swept by the next batch that stages files, or by
// `photolib check --repair`: a file whose asset was committed is moved into place, any other removed.
// Opening a library already moves the committed files into place, so no asset is ever seen without its file.
class StagingArea {
public:
    // Creates the folder (sweeping dead ones first, with `db` inside the caller's write transaction); the
    // error names the folder when it cannot be made.
    static vistello::Result<std::unique_ptr<StagingArea>> make(const LibraryFolder& library, SqliteDatabase& db);
    ~StagingArea();
    StagingArea(const StagingArea&) = delete;
    StagingArea& operator=(const StagingArea&) = delete;

    // The folder's path (for messages) and its descriptor, which every file operation in it goes through.
    const std::string& folder() const { return folder_; }
    int descriptor() const { return folderFd_.get(); }

    // Flushes the staged files to the disk (before the commit). False with `error` set when it fails.
    vistello::Result<void> synchronize();

    // Leaves the folder as it is and lets its lock go, so the next sweep deals with what it holds.
    void abandon() { abandoned_ = true; }

    struct SweepReport {
        std::vector<std::string> recovered; // moved into place (their asset was committed)
        std::vector<std::string> removed;   // staged files of batches that never committed
        std::vector<std::string> busy;      // folders of running processes, left alone
    };
    enum class SweepMode {
        report,         // only says what a full sweep would do
        placeCommitted, // moves committed files into place, leaves the rest (safe outside a write transaction)
        full,           // also removes what never committed, and the dead folders
        placeEvery,     // moves every staged original into place, committed or not (for a store being rebuilt,
                        // which cannot tell), and leaves the folders
    };
    // Sweeps the staging folders of processes that are gone. A staged file whose row names a path that is
    // not the store's own is left where it is (with its folder).
    static vistello::Result<SweepReport> sweep(const LibraryFolder& library, SqliteDatabase& db, SweepMode mode);

private:
    StagingArea() = default;

    std::unique_ptr<vistello::FolderHandle> staging_;
    std::string name_;
    std::string folder_;
    vistello::FileDescriptor folderFd_;
    vistello::FileDescriptor lock_;
    bool abandoned_ = false;
};
