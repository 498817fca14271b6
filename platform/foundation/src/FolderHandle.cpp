#include "Foundation/FolderHandle.hpp"

#include "FileSupport.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <cerrno>

using foundation_detail::fileError;
using foundation_detail::setPosixError;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

bool isOneComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::atomic<bool> haveOpenat2{true};

// One component beneath `at`, never through a link; -1 with errno set on failure.
int openComponent(int at, const std::string& name)
{
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFolderFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        long fd = ::syscall(SYS_openat2, at, name.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
        haveOpenat2.store(false, std::memory_order_relaxed); // an older kernel: O_NOFOLLOW per component
    }
    return ::openat(at, name.c_str(), kFolderFlags);
}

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
        current.reset(fd);
        at = current.get();
    }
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
    FileDescriptor start(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!start) {
        setPosixError(error, errno, base, "opening the folder", "open");
        return nullptr;
    }
    std::string trimmed = base;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return valueOrReport(walk(trimmed == "/" ? std::string() : trimmed, start.get(), components, createMode), error);
}

std::unique_ptr<FolderHandle> FolderHandle::openBeneath(const std::vector<std::string>& components,
                                                        std::shared_ptr<NSError>* error, int createMode) const
{
    return valueOrReport(walk(path_, fd_.get(), components, createMode), error);
}

bool FolderHandle::itemExists(const std::string& name) const
{
    struct stat info {};
    return isOneComponent(name) && ::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on a read error.
ssize_t readAt(int fd, char* data, std::size_t size, off_t offset)
{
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

} // namespace

FolderHandle::Holding FolderHandle::compareItem(const std::string& name, const std::string& sourcePath) const
{
    struct stat present {};
    if (!isOneComponent(name) || ::fstatat(fd_.get(), name.c_str(), &present, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Holding::nothing : Holding::somethingElse;
    }
    struct stat source {};
    if (::stat(sourcePath.c_str(), &source) != 0) {
        return Holding::somethingElse;
    }
    if (S_ISDIR(source.st_mode)) {
        return S_ISDIR(present.st_mode) ? Holding::sameContents : Holding::somethingElse;
    }
    if (!S_ISREG(present.st_mode) || !S_ISREG(source.st_mode) || present.st_size != source.st_size) {
        return Holding::somethingElse;
    }
    FileDescriptor mine(::openat(fd_.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    FileDescriptor theirs(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat opened {};
    if (!mine || !theirs || ::fstat(mine.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return Holding::somethingElse;
    }
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::vector<char> a(kChunk);
    std::vector<char> b(kChunk);
    for (off_t offset = 0;; offset += static_cast<off_t>(kChunk)) {
        const ssize_t gotA = readAt(mine.get(), a.data(), kChunk, offset);
        const ssize_t gotB = readAt(theirs.get(), b.data(), kChunk, offset);
        if (gotA < 0 || gotB < 0 || gotA != gotB ||
            !std::equal(a.begin(), a.begin() + gotA, b.begin())) {
            return Holding::somethingElse;
        }
        if (gotA < static_cast<ssize_t>(kChunk)) {
            return Holding::sameContents;
        }
    }
}
