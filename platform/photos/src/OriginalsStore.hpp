#pragma once

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/Result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SqliteDatabase;

// Where the originals live: "originals/XX/<uuid>.<ext>" inside the library folder, stored in the
// database relative to that folder (so the library can be moved). Rows written before that keep
// their absolute path, which is used as it stands.
namespace Originals {
// The stored (relative) path of a new original.
std::string relativePath(const std::string& uuid, const std::string& extension);
// The file a stored path names, for a library in `libraryFolder`.
std::string resolve(const std::string& libraryFolder, std::string stored);
} // namespace Originals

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
    static Result<std::unique_ptr<StagingArea>> make(const std::string& libraryFolder, SqliteDatabase& db);
    ~StagingArea();
    StagingArea(const StagingArea&) = delete;
    StagingArea& operator=(const StagingArea&) = delete;

    const std::string& folder() const { return folder_; }

    // Flushes the staged files to the disk (before the commit). False with `error` set when it fails.
    Result<void> synchronize();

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
    };
    // Sweeps the staging folders of processes that are gone.
    static Result<SweepReport> sweep(const std::string& libraryFolder, SqliteDatabase& db, SweepMode mode);

private:
    explicit StagingArea(std::string libraryFolder) : libraryFolder_(std::move(libraryFolder)) {}

    std::string libraryFolder_;
    std::string folder_;
    std::string lockPath_;
    FileDescriptor lock_;
    bool abandoned_ = false;
};
