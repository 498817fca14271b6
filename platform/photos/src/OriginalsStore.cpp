#include "OriginalsStore.hpp"

#include "Sqlite.hpp"
#include "StoreChangeRequest.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

std::string Originals::relativePath(const std::string& uuid, const std::string& extension)
{
    return "originals/" + uuid.substr(0, 2) + "/" + uuid + extension;
}

std::string Originals::resolve(const std::string& libraryFolder, std::string stored)
{
    if (stored.empty() || stored.front() == '/') {
        return stored;
    }
    return libraryFolder + "/" + stored;
}

namespace {

// Takes the lock on `path` without waiting; an invalid descriptor when another process holds it.
FileDescriptor tryLock(const std::string& path, bool create)
{
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        fd.reset();
    }
    // A sweep in another process may have taken a fresh lock file for a leftover and removed it between our
    // open and our lock; a lock on a file no longer at `path` guards nothing.
    struct stat held {};
    struct stat named {};
    if (fd && (::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
               held.st_dev != named.st_dev)) {
        fd.reset();
    }
    return fd;
}

// The stored path that the asset named by a staged file's name (its UUID) has, when it was committed.
Result<std::string> committedPath(SqliteDatabase& db, const std::string& fileName)
{
    if (fileName.size() < 36) {
        return std::string();
    }
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT original FROM assets WHERE identifier = ?"));
    st.bind(1, fileName.substr(0, 36) + "/L0/001");
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
    return found ? st.columnText(0) : std::string();
}

} // namespace

Result<std::unique_ptr<StagingArea>> StagingArea::make(const std::string& libraryFolder, SqliteDatabase& db)
{
    VISTELLO_TRY(sweep(libraryFolder, db, SweepMode::full));
    const fs::path staging = fs::path(libraryFolder) / "staging";
    std::error_code ec;
    fs::create_directories(staging, ec);
    std::unique_ptr<StagingArea> area(new StagingArea(libraryFolder));
    for (int attempt = 0; attempt < 8 && !area->lock_; ++attempt) {
        VISTELLO_ASSIGN_OR_RETURN(const std::string identifier, makeLocalIdentifier(""));
        const std::string name = identifier.substr(0, 18);
        area->lockPath_ = (staging / (name + ".lock")).string();
        // The lock first, then the folder (and the reverse on the way out): a folder without its lock file
        // never belongs to a running process.
        area->lock_ = tryLock(area->lockPath_, true);
        area->folder_ = (staging / name).string();
    }
    if (!area->lock_ || ::mkdir(area->folder_.c_str(), 0700) != 0) {
        const int code = errno;
        // The folder is not this one's to remove (another may have the name); the lock file is, when held.
        area->abandon();
        if (!area->lock_) {
            area->lockPath_.clear();
        }
        return Error::fromErrno(code, area->lock_ ? "mkdir" : "open", staging.string())
            .within(staging.string() + ": cannot make a staging folder");
    }
    return area;
}

StagingArea::~StagingArea()
{
    if (lockPath_.empty()) {
        return;
    }
    if (!abandoned_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    ::unlink(lockPath_.c_str());
}

Result<void> StagingArea::synchronize()
{
    FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // One flush of the file system for the whole batch, rather than one per file.
    if (!folder || ::syncfs(folder.get()) != 0) {
        return Error::fromErrno(errno, folder ? "syncfs" : "open", folder_)
            .within(folder_ + ": cannot flush the copied files");
    }
    return Result<void>::success();
}

Result<StagingArea::SweepReport> StagingArea::sweep(const std::string& libraryFolder, SqliteDatabase& db,
                                                    SweepMode mode)
{
    const bool dryRun = mode == SweepMode::report;
    const bool removing = mode == SweepMode::full;
    SweepReport report;
    const fs::path staging = fs::path(libraryFolder) / "staging";
    std::error_code ec;
    if (!fs::is_directory(staging, ec)) {
        return report;
    }
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            folders.push_back(entry.path());
        } else if (entry.path().extension() == ".lock" &&
                   !fs::exists(fs::path(entry.path()).replace_extension(), typeError)) {
            // A lock whose folder is gone: its owner ended between removing the two, or is just starting.
            if (auto held = tryLock(entry.path().string(), false); held && removing) {
                ::unlink(entry.path().c_str());
            }
        }
    }
    for (const auto& folder : folders) {
        const std::string lockPath = folder.string() + ".lock";
        FileDescriptor lock;
        if (fs::exists(lockPath, ec)) {
            lock = tryLock(lockPath, false);
            if (!lock) {
                report.busy.push_back(folder.string());
                continue;
            }
        }
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            VISTELLO_ASSIGN_OR_RETURN(const std::string stored, committedPath(db, name));
            const std::string target = Originals::resolve(libraryFolder, stored);
            std::error_code existsError;
            if (!stored.empty() && stored.find(name) != std::string::npos && !fs::exists(target, existsError)) {
                report.recovered.push_back(target);
                if (!dryRun) {
                    fs::create_directories(fs::path(target).parent_path(), ec);
                    fs::rename(entry.path(), target, ec);
                }
            } else {
                report.removed.push_back(entry.path().string());
            }
        }
        if (removing) {
            fs::remove_all(folder, ec);
            if (lock) {
                ::unlink(lockPath.c_str());
            }
        }
    }
    return report;
}
