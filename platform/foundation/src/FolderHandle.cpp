/*
 * Opens folders one component at a time through descriptors, so that no symbolic link beneath the
 * starting folder is followed, and compares an item held there with a source elsewhere. Both ways
 * of opening go through walk, which opens each name relative to the folder before it and can
 * create missing ones. The path text serves messages and later handles, while items are reached
 * through the descriptor. Contents count as the same only when every compared byte and entry
 * matched; an error while reading them counts as a difference.
 */
#include "Foundation/FolderHandle.hpp"

#include "FileSupport.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

using vistello::FileDescriptor;
using vistello::FolderHandle;
using vistello::Result;
using vistello::valueOrReport;

using foundation_detail::fileError;
using foundation_detail::setPosixError;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// O_NOFOLLOW guards just the last part of a path, so "a/b" must not get through as one name. A NUL
// is refused because c_str() would end there, and "a\0b" would open "a".
bool isOneComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Shared by all threads. Relaxed order is enough, since a thread that still sees the old value
// merely makes one more call that answers ENOSYS and then falls back as well.
std::atomic<bool> haveOpenat2{true};

// One component beneath `at`, never through a link; -1 with errno set on failure.
int openComponent(int at, const std::string& name)
{
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFolderFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        long fd = ::syscall(SYS_openat2, at, name.c_str(), &how, sizeof how);
        // Any answer but ENOSYS is final, including a refusal because of a link; retrying such a
        // failure with openat would weaken the check.
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
        haveOpenat2.store(false, std::memory_order_relaxed); // an older kernel: O_NOFOLLOW per component
    }
    return ::openat(at, name.c_str(), kFolderFlags);
}

// `base` is borrowed and stays open; the returned handle owns a descriptor of its own. A negative
// createMode means missing folders are not created. The path grows along with the walk, so an
// error names the component reached: base "/data" with "a" and "b" fails at "/data/a" or
// "/data/a/b".
Result<std::unique_ptr<FolderHandle>> walk(const std::string& basePath, int base,
                                           const std::vector<std::string>& components, int createMode)
{
    std::string path = basePath;
    FileDescriptor current;
    int at = base;
    for (const auto& name : components) {
        path += "/" + name;
        if (!isOneComponent(name)) {
            return fileError(EINVAL, "openat", path, "opening a name that is not one path component in");
        }
        int fd = openComponent(at, name);
        if (fd < 0 && errno == ENOENT && createMode >= 0) {
            // EEXIST means somebody else made the item in the meantime, which is fine. It is
            // opened through openComponent again, so a link put there is still refused.
            if (::mkdirat(at, name.c_str(), static_cast<mode_t>(createMode)) != 0 && errno != EEXIST) {
                return fileError(errno, "mkdirat", path, "creating the folder");
            }
            fd = openComponent(at, name);
        }
        if (fd < 0) {
            int err = errno;
            // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link: name the link for what it is.
            struct stat info {};
            if (err == ELOOP || (err == ENOTDIR && ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISLNK(info.st_mode))) {
                return fileError(ELOOP, "openat", path, "finding a symbolic link in the way at");
            }
            return fileError(err, "openat", path, "opening the folder");
        }
        // reset closes the previous folder, which is possible only now that the next one has been
        // opened relative to it. `base` never sits in `current`, so it is not closed.
        current.reset(fd);
        at = current.get();
    }
    // With no components nothing was opened, so the base is duplicated to give the handle a
    // descriptor it can own.
    if (!current) {
        current.reset(::fcntl(base, F_DUPFD_CLOEXEC, 0));
        if (!current) {
            return fileError(errno, "fcntl", path, "opening the folder");
        }
    }
    return std::make_unique<FolderHandle>(std::move(path), std::move(current));
}

} // namespace

std::unique_ptr<FolderHandle> FolderHandle::open(const std::string& base, const std::vector<std::string>& components,
                                                 std::shared_ptr<NSError>* error, int createMode)
{
    // Links in the base path itself are followed, as this open has no O_NOFOLLOW; the strict rule
    // starts with the first component.
    FileDescriptor start(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!start) {
        setPosixError(error, errno, base, "opening the folder", "open");
        return nullptr;
    }
    std::string trimmed = base;
    // walk puts a "/" before each name, so "/data//" is cut to "/data", and "/" is passed as empty
    // text to give "/a" rather than "//a".
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return valueOrReport(walk(trimmed == "/" ? std::string() : trimmed, start.get(), components, createMode), error);
}

// Starts from the held descriptor, so the walk begins in the same folder even if that was renamed
// since; path_ only supplies the text.
std::unique_ptr<FolderHandle> FolderHandle::openBeneath(const std::vector<std::string>& components,
                                                        std::shared_ptr<NSError>* error, int createMode) const
{
    return valueOrReport(walk(path_, fd_.get(), components, createMode), error);
}

// Links are not followed, so a dangling link counts as existing.
bool FolderHandle::itemExists(const std::string& name) const
{
    struct stat info {};
    return isOneComponent(name) && ::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on a read error.
ssize_t readAt(int fd, char* data, std::size_t size, off_t offset)
{
    // pread may return less before the end of the file, so the chunk is filled by repeated calls;
    // sameFiles relies on a short count meaning the end.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool sameFiles(int mine, int theirs)
{
    struct stat a {};
    struct stat b {};
    if (::fstat(mine, &a) != 0 || ::fstat(theirs, &b) != 0 || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) ||
        a.st_size != b.st_size) {
        return false;
    }
    // Both files are read in step, and a chunk that is not full ends the comparison: 150000 bytes
    // come as 65536, 65536 and 18928. A size of exactly 131072 needs a third read, which returns 0
    // on both sides.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::vector<char> bytesA(kChunk);
    std::vector<char> bytesB(kChunk);
    for (off_t offset = 0;; offset += static_cast<off_t>(kChunk)) {
        const ssize_t gotA = readAt(mine, bytesA.data(), kChunk, offset);
        const ssize_t gotB = readAt(theirs, bytesB.data(), kChunk, offset);
        if (gotA < 0 || gotB < 0 || gotA != gotB ||
            !std::equal(bytesA.begin(), bytesA.begin() + gotA, bytesB.begin())) {
            return false;
        }
        if (gotA < static_cast<ssize_t>(kChunk)) {
            return true;
        }
    }
}

// Whether two folders hold the same files with the same bytes in the same folders, by name; links and
// anything else that is no file or folder are left out of the comparison, as an import leaves them out
// or makes them again. Links are never followed on either side.
bool sameFolders(int mine, int theirs, int depth)
{
    // Each level keeps two folders open until it returns, so the limit bounds descriptors and
    // stack. Deeper trees are reported as different.
    if (depth > 256) {
        return false;
    }
    // The map sorts by name, so the order in which each folder lists its entries does not matter.
    // One entry that cannot be examined voids the whole listing, and the folders then count as
    // different.
    const auto kept = [](int folder) -> std::optional<std::map<std::string, bool>> {
        auto names = foundation_detail::namesIn(folder);
        if (!names) {
            return std::nullopt;
        }
        std::map<std::string, bool> items; // name -> is a folder
        for (const auto& name : *names) {
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::nullopt;
            }
            if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
                items[name] = S_ISDIR(info.st_mode);
            }
        }
        return items;
    };
    const auto mineItems = kept(mine);
    const auto theirItems = kept(theirs);
    if (!mineItems || !theirItems || *mineItems != *theirItems) {
        return false;
    }
    for (const auto& [name, isFolder] : *mineItems) {
        // An entry may have been replaced since it was listed: O_DIRECTORY rejects what is no
        // longer a folder, O_NONBLOCK avoids waiting on a FIFO, and sameFiles checks the file type
        // again on the open descriptor.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (isFolder ? O_DIRECTORY : 0);
        FileDescriptor a(::openat(mine, name.c_str(), flags));
        FileDescriptor b(::openat(theirs, name.c_str(), flags));
        if (!a || !b || !(isFolder ? sameFolders(a.get(), b.get(), depth + 1) : sameFiles(a.get(), b.get()))) {
            return false;
        }
    }
    return true;
}

} // namespace

FolderHandle::Holding FolderHandle::compareItem(const std::string& name, const std::string& sourcePath) const
{
    struct stat present {};
    if (!isOneComponent(name) || ::fstatat(fd_.get(), name.c_str(), &present, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Holding::nothing : Holding::somethingElse;
    }
    struct stat source {};
    // stat follows links here, so a source given as a link is compared by what it points to,
    // whereas a link under `name` is never taken for the item itself.
    if (::stat(sourcePath.c_str(), &source) != 0) {
        return Holding::somethingElse;
    }
    if (S_ISDIR(source.st_mode)) {
        if (!S_ISDIR(present.st_mode)) {
            return Holding::somethingElse;
        }
        FileDescriptor mine(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        FileDescriptor theirs(::open(sourcePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return mine && theirs && sameFolders(mine.get(), theirs.get(), 0) ? Holding::sameContents
                                                                          : Holding::somethingElse;
    }
    // Type and size are compared before opening, so files of different length are told apart
    // without reading them.
    if (!S_ISREG(present.st_mode) || !S_ISREG(source.st_mode) || present.st_size != source.st_size) {
        return Holding::somethingElse;
    }
    FileDescriptor mine(::openat(fd_.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    FileDescriptor theirs(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return mine && theirs && sameFiles(mine.get(), theirs.get()) ? Holding::sameContents : Holding::somethingElse;
}
