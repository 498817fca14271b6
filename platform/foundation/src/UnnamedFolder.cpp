#include "Foundation/UnnamedFolder.hpp"

#include "FileSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::FolderHandle;
using vistello::reportFailure;
using vistello::Result;
using vistello::succeededOrReport;
using vistello::UnnamedFile;
using vistello::UnnamedFolder;

using foundation_detail::fileError;
using foundation_detail::namesIn;
using foundation_detail::setPosixError;

namespace {

std::optional<std::string> realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

using FileKey = std::pair<dev_t, ino_t>;

std::optional<FileKey> keyOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return FileKey{info.st_dev, info.st_ino};
}

std::atomic<bool> haveOpenat2{true};

// Opens `path` beneath the folder `at` in one step: the kernel resolves it and refuses any way out of
// `at` (EXDEV), so what was checked is what is opened. -1 with errno set on failure; ENOSYS on a kernel
// without openat2.
int openBeneath(int at, const std::string& path, int flags, bool followLinks)
{
    if (!haveOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (followLinks ? 0 : RESOLVE_NO_SYMLINKS);
    long fd = -1;
    // EAGAIN: a rename elsewhere meanwhile kept the kernel from being sure; it asks for another try.
    for (int attempt = 0; attempt < 16; ++attempt) {
        fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    if (fd < 0 && errno == ENOSYS) {
        haveOpenat2.store(false, std::memory_order_relaxed);
    }
    return static_cast<int>(fd);
}

// One entry of a folder, never through a link: the entry itself (a link stays a link), as O_PATH, so
// nothing is opened for real (a device, a FIFO) before its type is known.
int openEntry(int folder, const std::string& name)
{
    int fd = openBeneath(folder, name, O_PATH | O_NOFOLLOW, false);
    // One component, no link followed: nothing can lead out of the folder, so where the kernel could not
    // vouch for that while names were swapped (EXDEV, EAGAIN), or has no openat2, a plain openat is as safe.
    if (fd < 0 && (errno == ENOSYS || errno == EXDEV || errno == EAGAIN)) {
        fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

// Reopens the item held by the O_PATH descriptor `entry` (name `name` in `folder`) for reading: the
// very same file, whatever happened to its name meanwhile. -1 with errno set.
int reopenForReading(int entry, int folder, const std::string& name, const struct stat& expected)
{
    const std::string self = "/proc/self/fd/" + std::to_string(entry);
    int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: by name without following links, and only if it is still the same file.
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        struct stat now {};
        if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_dev != expected.st_dev || now.st_ino != expected.st_ino)) {
            ::close(fd);
            errno = EAGAIN;
            return -1;
        }
    }
    return fd;
}

std::vector<std::string> componentsOf(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            next = path.size();
        }
        if (next > pos) {
            parts.push_back(path.substr(pos, next - pos));
        }
        pos = next + 1;
    }
    return parts;
}

Error changedWhileCopied(const std::string& path)
{
    Error error = Error::fromMessage("copy", "it changed while it was being copied", path);
    error.context = "copying " + path;
    return error;
}

// The copy of one shared folder tree into an open destination folder. Every entry is opened relative to
// its folder's descriptor and never through a link, so a name swapped meanwhile cannot lead the copy
// outside. A link that leads to a file or folder inside the shared folder is made again in the copy as
// a relative link with the same meaning (the copy keeps the source's shape and size: links cannot
// multiply it); a link that leads outside or nowhere is skipped and counted. Each folder is entered
// once, by device and inode.
class TreeCopy {
public:
    TreeCopy(int root, std::string rootReal, std::optional<FileKey> destination)
        : root_(root), rootReal_(std::move(rootReal)), destination_(destination)
    {
    }

    // Copies the contents of the source folder `from` (open, at `fromPath`, at `relative` beneath the
    // shared folder) into `to`.
    Result<void> copyFolder(int from, const std::string& fromPath, const std::string& relative, int to, int depth)
    {
        if (depth > 256) {
            return fileError(ELOOP, "copy", fromPath, "copying the folders nested too deeply in");
        }
        auto names = namesIn(from);
        if (!names) {
            return fileError(errno, "readdir", fromPath, "listing");
        }
        for (const auto& name : *names) {
            VISTELLO_TRY(copyEntry(from, fromPath, relative, name, to, depth));
        }
        if (::fsync(to) != 0) {
            return fileError(errno, "fsync", fromPath, "flushing the copy of");
        }
        return Result<void>::success();
    }

    bool enter(const FileKey& key) { return entered_.insert(key).second; }
    unsigned skippedLinks() const { return skippedLinks_; }

private:
    Result<void> copyEntry(int from, const std::string& fromPath, const std::string& relative, const std::string& name,
                           int to, int depth)
    {
        const std::string path = fromPath + "/" + name;
        FileDescriptor entry(openEntry(from, name));
        if (!entry) {
            if (errno == ENOENT) {
                return Result<void>::success(); // removed since the listing
            }
            return fileError(errno, "openat2", path, "opening");
        }
        struct stat info {};
        if (::fstat(entry.get(), &info) != 0) {
            return fileError(errno, "fstat", path, "inspecting");
        }
        if (S_ISLNK(info.st_mode)) {
            return copyLink(entry.get(), path, relative, name, to);
        }
        if (S_ISREG(info.st_mode)) {
            FileDescriptor in(reopenForReading(entry.get(), from, name, info));
            if (!in) {
                return errno == EAGAIN ? Result<void>(changedWhileCopied(path))
                                       : Result<void>(fileError(errno, "open", path, "opening"));
            }
            return copyFile(in.get(), name, path, to);
        }
        if (!S_ISDIR(info.st_mode)) {
            return Result<void>::success(); // devices, FIFOs and sockets are no music
        }
        const FileKey key{info.st_dev, info.st_ino};
        if ((destination_ && key == *destination_) || !enter(key)) {
            return Result<void>::success(); // entered already (a bind mount), or the copy itself
        }
        FileDescriptor sub(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sub) {
            return fileError(errno, "openat", path, "opening the folder");
        }
        if (::mkdirat(to, name.c_str(), 0700) != 0) {
            return fileError(errno, "mkdirat", path, "creating the copy of");
        }
        FileDescriptor copy(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!copy) {
            return fileError(errno, "openat", path, "opening the copy of");
        }
        VISTELLO_TRY(
            copyFolder(sub.get(), path, relative.empty() ? name : relative + "/" + name, copy.get(), depth + 1));
        if (::fchmod(copy.get(), info.st_mode & 0777) != 0) {
            return fileError(errno, "fchmod", path, "setting the permissions of the copy of");
        }
        return Result<void>::success();
    }

    // The link held open (O_PATH) at `link`, in the folder at `relative` beneath the shared folder.
    Result<void> copyLink(int link, const std::string& path, const std::string& relative, const std::string& name,
                          int to)
    {
        std::array<char, PATH_MAX> buffer{};
        const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
        if (length < 0) {
            return fileError(errno, "readlinkat", path, "reading the link");
        }
        auto target = insideTarget(std::string(buffer.data(), static_cast<std::size_t>(length)), relative);
        if (!target) {
            ++skippedLinks_;
            return Result<void>::success();
        }
        if (::symlinkat(target->c_str(), to, name.c_str()) != 0) {
            return fileError(errno, "symlinkat", path, "creating the copy of the link");
        }
        return Result<void>::success();
    }

    // The text of a link found in the folder at `relative` that leads, inside the shared folder, to a
    // file or folder: relative, and such that it stays inside both by its words and by the kernel's
    // resolution. None for a link that leads outside, nowhere, or to anything else.
    std::optional<std::string> insideTarget(std::string text, const std::string& relative) const
    {
        const auto here = componentsOf(relative);
        if (text.empty()) {
            return std::nullopt;
        }
        if (text.front() == '/') {
            // Absolute: kept only when it names a place in the shared folder, then said relatively.
            if (rootReal_.empty() || (text != rootReal_ && !text.starts_with(rootReal_ + "/"))) {
                return std::nullopt;
            }
            std::string rest = text.substr(rootReal_.size());
            text.clear();
            for (std::size_t i = 0; i < here.size(); ++i) {
                text += text.empty() ? ".." : "/..";
            }
            for (const auto& component : componentsOf(rest)) {
                text += (text.empty() ? "" : "/") + component;
            }
            if (text.empty()) {
                text = ".";
            }
        }
        // By its words: never above the shared folder at any step.
        auto stack = here;
        for (const auto& component : componentsOf(text)) {
            if (component == "..") {
                if (stack.empty()) {
                    return std::nullopt;
                }
                stack.pop_back();
            } else if (component != ".") {
                stack.push_back(component);
            }
        }
        // And as the kernel resolves it, links on the way included.
        const std::string from = relative.empty() ? text : relative + "/" + text;
        FileDescriptor resolved(openBeneath(root_, from, O_PATH, true));
        struct stat info {};
        if (!resolved || ::fstat(resolved.get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
            return std::nullopt;
        }
        return text;
    }

    Result<void> copyFile(int in, const std::string& name, const std::string& path, int to)
    {
        struct stat info {};
        if (::fstat(in, &info) != 0) {
            return fileError(errno, "fstat", path, "inspecting");
        }
        int flags = ::fcntl(in, F_GETFL);
        if (flags >= 0) {
            ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK);
        }
        FileDescriptor out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out) {
            return fileError(errno, "openat", path, "creating the copy of");
        }
        if (auto copied = foundation_detail::copyFileData(in, out.get()); !copied) {
            return std::move(copied).error().within("copying " + path);
        }
        if (::fchmod(out.get(), info.st_mode & 0777) != 0 || ::fsync(out.get()) != 0) {
            return fileError(errno, "fsync", path, "finishing the copy of");
        }
        return Result<void>::success();
    }

    int root_;
    std::string rootReal_;
    std::optional<FileKey> destination_;
    std::set<FileKey> entered_;
    unsigned skippedLinks_ = 0;
};

// Whether the folder at `start` is `wanted` or lies somewhere beneath it, found by walking up "..".
bool liesWithin(int start, const FileKey& wanted)
{
    FileDescriptor current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    for (int step = 0; current && step < 4096; ++step) {
        auto key = keyOf(current.get());
        if (!key) {
            return false;
        }
        if (*key == wanted) {
            return true;
        }
        FileDescriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent || keyOf(parent.get()) == key) {
            return false; // the top
        }
        current = std::move(parent);
    }
    return false;
}

// Refuses a shared folder that holds the destination or lies inside it: its copy would copy itself.
Result<void> checkNotNested(int source, const std::string& sourcePath, int destination,
                            const std::string& destinationPath)
{
    auto sourceKey = keyOf(source);
    auto destinationKey = keyOf(destination);
    if (!sourceKey || !destinationKey) {
        return fileError(errno, "fstat", sourcePath, "inspecting");
    }
    const bool holdsDestination = liesWithin(destination, *sourceKey);
    if (holdsDestination || liesWithin(source, *destinationKey)) {
        Error error =
            Error::fromMessage("copy",
                               holdsDestination ? "it holds " + destinationPath + ", where it would be copied"
                                                : "it lies inside " + destinationPath + ", where it would be copied",
                               sourcePath);
        error.context = "importing the folder " + sourcePath;
        return error;
    }
    return Result<void>::success();
}

Result<FileDescriptor> openSourceFolder(const NSURL& source)
{
    if (!source.isFileURL()) {
        return fileError(EPROTONOSUPPORT, "open", source.absoluteString(), "opening the non-file URL");
    }
    // The shared path itself may be a link (the user chose it); nothing beneath it is followed.
    FileDescriptor from(::open(source.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from) {
        return fileError(errno, "open", source.path(), "opening the folder");
    }
    return from;
}

} // namespace

UnnamedFolder::UnnamedFolder(std::string parentPath, FileDescriptor parent, FileDescriptor folder,
                             std::string hiddenName)
    : parentPath_(std::move(parentPath)), parent_(std::move(parent)), folder_(std::move(folder)),
      hiddenName_(std::move(hiddenName))
{
}

UnnamedFolder::~UnnamedFolder()
{
    if (!published_ && parent_) {
        foundation_detail::removeTree(parent_.get(), hiddenName_);
    }
}

std::unique_ptr<UnnamedFolder> UnnamedFolder::createInFolder(const FolderHandle& parentHandle,
                                                             std::shared_ptr<NSError>* error)
{
    FileDescriptor parent(::fcntl(parentHandle.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!parent) {
        setPosixError(error, errno, parentHandle.path(), "opening the folder", "open");
        return nullptr;
    }
    foundation_detail::sweepHiddenLeftovers(parent.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = foundation_detail::randomHiddenName();
        if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            setPosixError(error, errno, parentHandle.path(), "creating a folder in", "mkdirat");
            return nullptr;
        }
        FileDescriptor folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        const int locked = folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        if (!folder || locked == EWOULDBLOCK ||
            (locked == 0 && !foundation_detail::namesThisFile(parent.get(), name, folder.get()))) {
            continue; // swept before it was locked
        }
        foundation_detail::markAsWork(folder.get());
        return std::unique_ptr<UnnamedFolder>(
            new UnnamedFolder(parentHandle.path(), std::move(parent), std::move(folder), std::move(name)));
    }
    setPosixError(error, EEXIST, parentHandle.path(), "finding a free hidden name in", "openat");
    return nullptr;
}

bool UnnamedFolder::checkCanHoldCopyOf(const FolderHandle& destination, const NSURL& source,
                                       std::shared_ptr<NSError>* error)
{
    auto from = openSourceFolder(source);
    if (!from) {
        return reportFailure(from.error(), error);
    }
    return succeededOrReport(checkNotNested(from->get(), source.path(), destination.descriptor(), destination.path()),
                             error);
}

bool UnnamedFolder::copyContentsFromURL(const NSURL& source, std::shared_ptr<NSError>* error)
{
    auto opened = openSourceFolder(source);
    if (!opened) {
        return reportFailure(opened.error(), error);
    }
    const FileDescriptor from = std::move(opened).value();
    const std::string& path = source.path();
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) {
        return setPosixError(error, errno, path, "inspecting", "fstat");
    }
    if (!succeededOrReport(checkNotNested(from.get(), path, parent_.get(), parentPath_), error)) {
        return false;
    }
    TreeCopy copy(from.get(), realPath(path).value_or(std::string()), keyOf(folder_.get()));
    copy.enter({info.st_dev, info.st_ino});
    const auto copied = copy.copyFolder(from.get(), path, {}, folder_.get(), 0);
    skippedLinks_ = copy.skippedLinks();
    if (!succeededOrReport(copied, error)) {
        return false;
    }
    pendingMode_ = info.st_mode & 0777;
    return true;
}

bool UnnamedFolder::setAttributes(const NSDictionary& attributes, std::shared_ptr<NSError>* error)
{
    if (auto applied = foundation_detail::applyAttributes(folder_.get(), attributes); !applied) {
        return reportFailure(std::move(applied).error().within("setting attributes of a new folder in " + parentPath_),
                             error);
    }
    return true;
}

bool UnnamedFolder::synchronize(std::shared_ptr<NSError>* error)
{
    if (pendingMode_) {
        if (::fchmod(folder_.get(), *pendingMode_ | 0700) != 0) {
            setPosixError(error, errno, parentPath_, "setting the permissions of a new folder in", "fchmod");
            return false;
        }
        pendingMode_.reset();
    }
    if (::fsync(folder_.get()) != 0) {
        setPosixError(error, errno, parentPath_, "flushing a new folder in", "fsync");
        return false;
    }
    return true;
}

UnnamedFile::PublishResult UnnamedFolder::publishAs(const std::string& name, std::shared_ptr<NSError>* error)
{
    const std::string target = parentPath_ + "/" + name;
    if (published_ || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        setPosixError(error, EINVAL, target, "publishing as", "renameat2");
        return UnnamedFile::PublishResult::failed;
    }
    // Unmarked first: under its final name it is the user's folder, which no sweep may take.
    foundation_detail::unmarkWork(folder_.get());
    if (::renameat2(parent_.get(), hiddenName_.c_str(), parent_.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        foundation_detail::markAsWork(folder_.get()); // still work under its hidden name
        if (err == EEXIST) {
            return UnnamedFile::PublishResult::nameTaken;
        }
        setPosixError(error, err, target, "publishing", "renameat2");
        return UnnamedFile::PublishResult::failed;
    }
    if (::fsync(parent_.get()) != 0) {
        const int err = errno;
        // Not known to be on disk: take the name back (to the hidden one, removed on drop).
        if (::renameat2(parent_.get(), name.c_str(), parent_.get(), hiddenName_.c_str(), RENAME_NOREPLACE) == 0) {
            foundation_detail::markAsWork(folder_.get());
        }
        setPosixError(error, err, parentPath_, "flushing the folder", "fsync");
        return UnnamedFile::PublishResult::failed;
    }
    published_ = true;
    return UnnamedFile::PublishResult::published;
}
