/*
 * Keeps original files at fixed places inside a library folder and moves new ones there through
 * staging folders. The string functions of Originals decide which stored paths belong to the
 * library; LibraryFolder splits such a path into bucket and name and works on the file relative to
 * an open bucket, without following a link in the file's place. StagingArea gives one process a
 * locked folder under "staging". Its sweep goes through folders whose lock nobody holds, compares
 * their files with the database or their own names, and moves missing originals into place with
 * placeOriginal.
 */
#include "OriginalsStore.hpp"

#include "LocalIdentifier.hpp"
#include "Sqlite.hpp"
#include "StoreStatements.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::FolderHandle;
using vistello::Result;

// The bucket is the first two characters of the UUID: "AB12…" with ".jpg" becomes
// "originals/AB/AB12….jpg". isOwnPath checks the same layout, so the two must change together.
std::string Originals::relativePath(const std::string& uuid, const std::string& extension)
{
    return "originals/" + uuid.substr(0, 2) + "/" + uuid + extension;
}

namespace {

constexpr std::size_t kUuidLength = 36;
constexpr const char* kOriginalsPrefix = "originals/";

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "<UUID>" or "<UUID>.<ext>": the name of an original (and of its staged copy).
bool isOriginalName(const std::string& name)
{
    // The length test comes first because the loop reads 36 characters without another bounds
    // check.
    if (name.size() < kUuidLength) {
        return false;
    }
    for (std::size_t i = 0; i < kUuidLength; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !isHex(name[i])) {
            return false;
        }
    }
    const std::string extension = name.substr(kUuidLength);
    if (extension.empty()) {
        return true;
    }
    // The dot counts in the size, so an extension has 1 to 10 characters after it. Later
    // characters must be letters or digits, which rules out a second dot as well as any slash:
    // ".jpg" passes, "." and ".tar.gz" do not.
    if (extension.size() < 2 || extension.size() > 11 || extension[0] != '.') {
        return false;
    }
    for (std::size_t i = 1; i < extension.size(); ++i) {
        if (!isAlnum(extension[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Splits the name after the 36 characters of the UUID; what follows, dot included, is the
// extension and may be empty. A name of any other form gives an empty string, which sweep reads as
// "no place for this file".
std::string Originals::storedPathOf(const std::string& fileName)
{
    return isOriginalName(fileName) ? relativePath(fileName.substr(0, kUuidLength), fileName.substr(kUuidLength))
                                    : std::string();
}

namespace {

Error outside(const std::string& stored)
{
    return Error::fromMessage("", "path outside the library", stored);
}

// Keeps the errno only when the error is from the POSIX domain, else the code is 0. kindOf depends
// on this: it recognizes a missing bucket by ENOENT in the code.
Error fromNSError(const std::shared_ptr<NSError>& error, const std::string& path)
{
    Error e = Error::fromMessage("openat", error ? error->localizedDescription() : "cannot open", path);
    e.code = error && error->domain() == NSPOSIXErrorDomain ? static_cast<int>(error->code()) : 0;
    return e;
}

// Expects a mode read without following links, otherwise a link would pass for its target. Folders
// count as other, so a caller that needs to know a folder has to look at the mode itself.
LibraryFolder::Kind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode)) {
        return LibraryFolder::Kind::file;
    }
    return S_ISLNK(mode) ? LibraryFolder::Kind::link : LibraryFolder::Kind::other;
}

// Sets ELOOP itself instead of reading errno, since removeOriginal finds the link with a
// successful fstatat that leaves no error behind. Both callers thus report a link the same way.
Error linkError(const std::string& path)
{
    return Error::fromErrno(ELOOP, "openat", path).within(path + ": a symbolic link where an original should be");
}

} // namespace

// The prefix has 10 characters, so the bucket is at 10 and 11, the slash at 12 and the name starts
// at 13. The size is tested before index 12 is read. Because the name holds only hex digits,
// dashes and a plain extension, no ".." or further folder can get into an accepted path. The
// bucket must equal the start of the name exactly, case included.
bool Originals::isOwnPath(const std::string& stored)
{
    const std::string prefix = kOriginalsPrefix;
    if (stored.compare(0, prefix.size(), prefix) != 0 || stored.size() < prefix.size() + 3 ||
        stored[prefix.size() + 2] != '/') {
        return false;
    }
    const std::string bucket = stored.substr(prefix.size(), 2);
    const std::string name = stored.substr(prefix.size() + 3);
    return isOriginalName(name) && name.compare(0, 2, bucket) == 0;
}

// An empty result means the stored path is not one of the library's own; callers have to test for
// it before opening anything.
std::string Originals::resolve(const std::string& libraryFolder, const std::string& stored)
{
    return isOwnPath(stored) ? libraryFolder + "/" + stored : std::string();
}

// Steps back over the last three slashes: in "/lib/originals/AB/AB12….jpg" they stand before the
// name, the bucket and "originals", and the rest, "/lib", is the library. The result is empty when
// the tail is not an own path, and also when nothing precedes the third slash.
std::string Originals::libraryOf(const std::string& path)
{
    const auto slash = [&](std::size_t before) {
        // At 0 there is nothing left to search, and 0 - 1 would wrap around and make rfind search
        // the whole string again.
        return before == 0 ? std::string::npos : path.rfind('/', before - 1);
    };
    const std::size_t name = slash(path.size());
    const std::size_t bucket = name == std::string::npos ? name : slash(name);
    const std::size_t originals = bucket == std::string::npos ? bucket : slash(bucket);
    if (originals != std::string::npos && originals > 0 && isOwnPath(path.substr(originals + 1))) {
        return path.substr(0, originals);
    }
    return {};
}

// A path with the library's layout goes through openOriginal and its checks for links and file
// type. Any other path is opened as it stands, with links followed. The returned descriptor stays
// valid after the folder handle is closed.
Result<FileDescriptor> Originals::openForReading(const std::string& path)
{
    if (const std::string library = libraryOf(path); !library.empty()) {
        VISTELLO_ASSIGN_OR_RETURN(const auto folder, LibraryFolder::open(library));
        return folder->openOriginal(path.substr(library.size() + 1));
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return Error::fromErrno(errno, "open", path);
    }
    return fd;
}

Result<std::unique_ptr<LibraryFolder>> LibraryFolder::open(const std::string& path)
{
    std::shared_ptr<NSError> error;
    auto handle = FolderHandle::open(path, {}, &error);
    if (!handle) {
        return fromNSError(error, path);
    }
    return std::make_unique<LibraryFolder>(std::move(handle));
}

// The path is put together only for the error message; the opening itself goes from the library's
// open handle. Callers that only look at or remove originals pass no create mode, while those
// about to put something there pass 0777.
Result<std::unique_ptr<FolderHandle>> LibraryFolder::folder(const std::vector<std::string>& components,
                                                            int createMode) const
{
    std::shared_ptr<NSError> error;
    auto handle = handle_->openBeneath(components, &error, createMode);
    if (!handle) {
        std::string path = this->path();
        for (const auto& c : components) {
            path += "/" + c;
        }
        return fromNSError(error, path);
    }
    return handle;
}

// Every method here that takes a stored path passes through this check first, so a path from the
// database cannot lead out of the originals folder. "originals/AB/AB12….jpg" gives "AB" and
// "AB12….jpg".
Result<std::pair<std::string, std::string>> LibraryFolder::split(const std::string& stored) const
{
    if (!Originals::isOwnPath(stored)) {
        return outside(stored);
    }
    const std::size_t start = std::strlen(kOriginalsPrefix);
    return std::pair(stored.substr(start, 2), stored.substr(start + 3));
}

Result<LibraryFolder::Kind> LibraryFolder::kindOf(const std::string& stored) const
{
    VISTELLO_ASSIGN_OR_RETURN(const auto parts, split(stored));
    auto bucket = folder({"originals", parts.first});
    if (!bucket) {
        // Without its bucket the original cannot exist either, so this is an answer and not a
        // failure. Other errors are passed on, so that an unreadable bucket is not mistaken for a
        // missing file.
        if (bucket.error().code == ENOENT) {
            return Kind::missing;
        }
        return std::move(bucket).error();
    }
    struct stat info {};
    if (::fstatat((*bucket)->descriptor(), parts.second.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return Kind::missing;
        }
        return Error::fromErrno(errno, "fstatat", path() + "/" + stored);
    }
    return kindOfMode(info.st_mode);
}

Result<FileDescriptor> LibraryFolder::openOriginal(const std::string& stored) const
{
    VISTELLO_ASSIGN_OR_RETURN(const auto parts, split(stored));
    VISTELLO_ASSIGN_OR_RETURN(const auto bucket, folder({"originals", parts.first}));
    const std::string file = path() + "/" + stored;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has the name. O_NOFOLLOW makes
    // a link at the name fail with ELOOP.
    FileDescriptor fd(::openat(bucket->descriptor(), parts.second.c_str(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return errno == ELOOP ? linkError(file) : Error::fromErrno(errno, "openat", file);
    }
    // Asks the open descriptor rather than the name, so the type checked is that of the very file
    // returned.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Error::fromErrno(errno, "fstat", file);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error::fromMessage("openat", "not a regular file", file);
    }
    // The flag was needed only for the open; it is cleared so that the caller gets an ordinary
    // blocking descriptor.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

Result<void> LibraryFolder::removeOriginal(const std::string& stored) const
{
    VISTELLO_ASSIGN_OR_RETURN(const auto parts, split(stored));
    const std::string file = path() + "/" + stored;
    VISTELLO_ASSIGN_OR_RETURN(const auto bucket, folder({"originals", parts.first}));
    // The type is looked at first because unlinkat would remove a link or a FIFO as readily as a
    // file. An original already gone is an error here, with ENOENT, not a success.
    struct stat info {};
    if (::fstatat(bucket->descriptor(), parts.second.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::fromErrno(errno, "fstatat", file).within("removing " + file);
    }
    if (S_ISLNK(info.st_mode)) {
        return linkError(file);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error::fromMessage("unlinkat", "not a regular file", file).within("removing " + file);
    }
    if (::unlinkat(bucket->descriptor(), parts.second.c_str(), 0) != 0) {
        return Error::fromErrno(errno, "unlinkat", file).within("removing " + file);
    }
    return Result<void>::success();
}

// Moves by rename, so both places must be on the same file system. `from` is the open folder that
// holds `name`; `fromPath` serves only the error text. With `buckets`, each bucket is opened once
// and its handle stays in the map for the next file of a batch.
Result<void> LibraryFolder::placeOriginal(int from, const std::string& fromPath, const std::string& name,
                                          const std::string& stored, OpenBuckets* buckets) const
{
    VISTELLO_ASSIGN_OR_RETURN(const auto parts, split(stored));
    const std::string file = path() + "/" + stored;
    const FolderHandle* bucket = nullptr;
    if (buckets) {
        if (auto known = buckets->find(parts.first); known != buckets->end()) {
            bucket = known->second.get();
        }
    }
    // Declared outside the block because, without a map, it is what keeps the bucket open until
    // the rename.
    std::unique_ptr<FolderHandle> opened;
    if (!bucket) {
        VISTELLO_ASSIGN_OR_RETURN(opened, folder({"originals", parts.first}, 0777));
        bucket = opened.get();
        if (buckets) {
            bucket = buckets->emplace(parts.first, std::move(opened)).first->second.get();
        }
    }
    // RENAME_NOREPLACE makes an existing file at the target an error (EEXIST), so an original
    // already in place is never overwritten.
    if (::renameat2(from, name.c_str(), bucket->descriptor(), parts.second.c_str(), RENAME_NOREPLACE) != 0) {
        return Error::fromErrno(errno, "renameat2", file).within("moving " + fromPath + "/" + name + " to " + file);
    }
    return Result<void>::success();
}

Result<void> LibraryFolder::checkWritable(const std::string& stored) const
{
    VISTELLO_ASSIGN_OR_RETURN(const auto parts, split(stored));
    VISTELLO_ASSIGN_OR_RETURN(const auto bucket, folder({"originals", parts.first}, 0777));
    // Adding or removing a name needs write and search permission on the folder, not on the file.
    // AT_EACCESS asks for the effective user, the one the later rename is checked against.
    if (::faccessat(bucket->descriptor(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return Error::fromErrno(errno, "faccessat", bucket->path()).within(bucket->path() + ": cannot change");
    }
    return Result<void>::success();
}

Result<std::vector<LibraryFolder::Entry>> LibraryFolder::entries(int fd, const std::string& path)
{
    // Opens the folder anew because closedir closes the descriptor it was given, and a duplicate
    // would share its read position with `fd`. The caller's descriptor stays open and unmoved.
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        const int code = errno;
        if (copy >= 0) {
            ::close(copy);
        }
        return Error::fromErrno(code, "opendir", path);
    }
    std::vector<Entry> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // Stays missing when the entry vanished after it was listed or cannot be examined.
        Kind kind = Kind::missing;
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            kind = kindOfMode(info.st_mode);
        }
        found.push_back({name, kind});
    }
    ::closedir(dir);
    return found;
}

// Goes depth first and reports no errors: whatever cannot be removed stays, and then the folders
// above it stay too, since AT_REMOVEDIR takes only empty ones.
void LibraryFolder::removeTree(int parent, const std::string& name)
{
    // Tries the name as a file first. Linux answers EISDIR for a folder and POSIX names EPERM, so
    // only these two lead on to the folder steps.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) {
        return; // a file or a link (removed itself, never what it points to), or nothing
    }
    FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder) {
        return;
    }
    if (auto names = entries(folder.get(), name)) {
        for (const auto& entry : *names) {
            removeTree(folder.get(), entry.name);
        }
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

namespace {

// Takes the lock `name` in the open staging folder without waiting; an invalid descriptor when another
// process holds it.
FileDescriptor tryLock(int staging, const std::string& name, bool create)
{
    // With `create`, O_EXCL makes a name already in use fail instead of sharing its file. The lock
    // belongs to this open file, so it ends when the descriptor is closed, also when the process
    // dies.
    FileDescriptor fd(
        ::openat(staging, name.c_str(),
                 O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT | O_EXCL : 0), 0600));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        fd.reset();
    }
    // A sweep in another process may have taken a fresh lock file for a leftover and removed it between our
    // open and our lock; a lock on a file no longer at `name` guards nothing.
    struct stat held {};
    struct stat named {};
    if (fd && (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
               ::fstatat(staging, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_ino != named.st_ino ||
               held.st_dev != named.st_dev)) {
        fd.reset();
    }
    return fd;
}

// The stored path that the asset named by a staged file's name (its UUID) has, when it was committed.
Result<std::string> committedPath(SqliteDatabase& db, const std::string& fileName)
{
    // Too short to hold a UUID, so no asset can be named by it; empty also stands for an asset the
    // database does not have.
    if (fileName.size() < kUuidLength) {
        return std::string();
    }
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kOriginalOfCommittedAsset));
    st.bind(1, fileName.substr(0, kUuidLength) + "/L0/001");
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
    return found ? st.columnText(0) : std::string();
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

Result<std::unique_ptr<StagingArea>> StagingArea::make(const LibraryFolder& library, SqliteDatabase& db)
{
    // Leftovers of ended processes are dealt with before a new folder is made. A sweep that fails
    // stops the whole call.
    VISTELLO_TRY(sweep(library, db, SweepMode::full));
    std::unique_ptr<StagingArea> area(new StagingArea());
    VISTELLO_ASSIGN_OR_RETURN(area->staging_, library.folder({"staging"}, 0777));
    const std::string staging = area->staging_->path();
    const int at = area->staging_->descriptor();
    for (int attempt = 0; attempt < 8 && !area->lock_; ++attempt) {
        VISTELLO_ASSIGN_OR_RETURN(const std::string identifier, makeLocalIdentifier(""));
        // The first 18 characters are the UUID's first three groups with their dashes (8 + 1 + 4 +
        // 1 + 4). If the name is taken, the exclusive create fails and the next turn draws
        // another.
        area->name_ = identifier.substr(0, 18);
        // The lock first, then the folder (and the reverse on the way out): a folder without its lock file
        // never belongs to a running process.
        area->lock_ = tryLock(at, area->name_ + ".lock", true);
    }
    area->folder_ = staging + "/" + area->name_;
    if (!area->lock_) {
        area->abandon();
        // Without staging_ the destructor returns at once, so it does not remove a lock file of
        // that name which this area never held.
        area->staging_.reset();
        return Error::fromErrno(errno, "openat", staging).within(staging + ": cannot make a staging folder");
    }
    if (::mkdirat(at, area->name_.c_str(), 0700) != 0) {
        // The folder is not this one's to remove (another may have the name); the lock file is.
        const int code = errno;
        area->abandon();
        return Error::fromErrno(code, "mkdirat", area->folder_).within(staging + ": cannot make a staging folder");
    }
    area->folderFd_ =
        FileDescriptor(::openat(at, area->name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    // The destructor then leaves the folder, as it has no descriptor for it, but removes the lock
    // file; a later full sweep finds a folder without a lock and clears it.
    if (!area->folderFd_) {
        return Error::fromErrno(errno, "openat", area->folder_).within(staging + ": cannot make a staging folder");
    }
    return area;
}

// The folder goes before its lock file, and the lock itself is released only after this body, when
// the members are destroyed. An abandoned area leaves its folder but not its lock file, so a later
// sweep can pick up the files in it.
StagingArea::~StagingArea()
{
    if (!staging_ || name_.empty()) {
        return;
    }
    if (!abandoned_ && folderFd_) {
        LibraryFolder::removeTree(staging_->descriptor(), name_);
    }
    if (lock_) {
        ::unlinkat(staging_->descriptor(), (name_ + ".lock").c_str(), 0);
    }
}

Result<void> StagingArea::synchronize()
{
    // One flush of the file system for the whole batch, rather than one per file.
    if (::syncfs(folderFd_.get()) != 0) {
        return Error::fromErrno(errno, "syncfs", folder_).within(folder_ + ": cannot flush the copied files");
    }
    return Result<void>::success();
}

// In `report` mode nothing is moved or removed and the lists say what a full sweep would try.
// `placeEvery` moves files by their names alone, without asking the database, and removes nothing.
// Only `full` does both.
Result<StagingArea::SweepReport> StagingArea::sweep(const LibraryFolder& library, SqliteDatabase& db, SweepMode mode)
{
    const bool dryRun = mode == SweepMode::report;
    const bool removing = mode == SweepMode::full;
    SweepReport report;
    struct stat info {};
    if (::fstatat(library.descriptor(), "staging", &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return report;
    }
    // A link at "staging" is an error naming it, never followed.
    VISTELLO_ASSIGN_OR_RETURN(const auto staging, library.folder({"staging"}));
    const int at = staging->descriptor();
    VISTELLO_ASSIGN_OR_RETURN(const auto names, LibraryFolder::entries(at, staging->path()));
    std::vector<std::string> folders;
    for (const auto& entry : names) {
        // Looked up again because Kind puts folders together with devices and sockets under other.
        struct stat item {};
        if (::fstatat(at, entry.name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(item.st_mode)) {
            folders.push_back(entry.name);
        } else if (entry.kind == LibraryFolder::Kind::file && endsWith(entry.name, ".lock")) {
            const std::string folder = entry.name.substr(0, entry.name.size() - 5);
            struct stat other {};
            if (::fstatat(at, folder.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                // A lock whose folder is gone: its owner ended between removing the two, or is just starting.
                if (auto held = tryLock(at, entry.name, false); held && removing) {
                    ::unlinkat(at, entry.name.c_str(), 0);
                }
            }
        }
    }
    for (const auto& name : folders) {
        const std::string path = staging->path() + "/" + name;
        const std::string lockName = name + ".lock";
        // Held until the end of this turn, so no other sweep works on the folder meanwhile. A
        // folder without a lock file is a leftover and is handled with no lock; one whose lock
        // cannot be taken for whatever reason is listed as busy and left alone.
        FileDescriptor lock;
        struct stat lockInfo {};
        if (::fstatat(at, lockName.c_str(), &lockInfo, AT_SYMLINK_NOFOLLOW) == 0) {
            lock = tryLock(at, lockName, false);
            if (!lock) {
                report.busy.push_back(path);
                continue;
            }
        }
        FileDescriptor folder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!folder) {
            continue;
        }
        VISTELLO_ASSIGN_OR_RETURN(const auto files, LibraryFolder::entries(folder.get(), path));
        bool keep = false;
        for (const auto& file : files) {
            // A database error returns from here, before removeTree, so a folder is not deleted
            // while it is unknown whether its files were committed.
            VISTELLO_ASSIGN_OR_RETURN(const std::string stored,
                                      mode == SweepMode::placeEvery
                                          ? Result<std::string>(Originals::storedPathOf(file.name))
                                          : committedPath(db, file.name));
            if (!stored.empty() && !Originals::isOwnPath(stored)) {
                keep = true; // its row names a place outside: not moved there, and not the sweep's to remove
                continue;
            }
            // The row must name exactly this file, extension included: with "X.heic" in the row, a
            // staged "X.jpg" does not count as committed.
            const bool committed =
                file.kind == LibraryFolder::Kind::file && !stored.empty() && endsWith(stored, "/" + file.name);
            VISTELLO_ASSIGN_OR_RETURN(const auto present, committed
                                                              ? library.kindOf(stored)
                                                              : Result<LibraryFolder::Kind>(LibraryFolder::Kind::file));
            if (committed && present == LibraryFolder::Kind::missing) {
                // One that cannot be placed now (a bucket made read-only) stays, with its folder, for later.
                if (!dryRun && !library.placeOriginal(folder.get(), path, file.name, stored)) {
                    keep = true;
                    continue;
                }
                report.recovered.push_back(library.path() + "/" + stored);
            } else {
                // Reached by files that were not committed and by those whose original place is
                // already occupied.
                report.removed.push_back(path + "/" + file.name);
            }
        }
        // One file kept back keeps the whole folder and its lock file, including the files listed
        // as removed; those already placed have left it.
        if (removing && !keep) {
            LibraryFolder::removeTree(at, name);
            if (lock) {
                ::unlinkat(at, lockName.c_str(), 0);
            }
        }
    }
    return report;
}
