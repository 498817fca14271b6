#include "Foundation/UnnamedFolder.hpp"

#include "FileSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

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

bool isWithin(const std::string& path, const std::string& root)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

// The copy of one shared folder tree into an open destination folder.
class TreeCopy {
public:
    explicit TreeCopy(std::string root) : root_(std::move(root)) {}

    // Copies the contents of the source folder `from` (open, at `fromPath`) into `to`.
    Result<void> copyFolder(int from, const std::string& fromPath, int to, int depth)
    {
        struct stat self {};
        if (::fstat(from, &self) != 0) {
            return fileError(errno, "fstat", fromPath, "inspecting");
        }
        if (depth > 256) {
            return fileError(ELOOP, "copy", fromPath, "copying the folders nested too deeply in");
        }
        const auto key = std::pair(self.st_dev, self.st_ino);
        onPath_.insert(key);
        auto names = namesIn(from);
        if (!names) {
            return fileError(errno, "readdir", fromPath, "listing");
        }
        for (const auto& name : *names) {
            VISTELLO_TRY(copyEntry(from, fromPath, name, to, depth));
        }
        onPath_.erase(key);
        if (::fsync(to) != 0) {
            return fileError(errno, "fsync", fromPath, "flushing the copy of");
        }
        return Result<void>::success();
    }

private:
    Result<void> copyEntry(int from, const std::string& fromPath, const std::string& name, int to, int depth)
    {
        const std::string path = fromPath + "/" + name;
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return fileError(errno, "fstat", path, "inspecting");
        }
        int openFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
        if (S_ISLNK(info.st_mode)) {
            // Followed only when what it points to is inside the shared folder; anything else is skipped.
            auto target = realPath(path);
            if (!target || !isWithin(*target, root_) || ::stat(target->c_str(), &info) != 0) {
                return Result<void>::success();
            }
            openFlags &= ~O_NOFOLLOW;
        }
        if (S_ISREG(info.st_mode)) {
            return copyFile(from, name, path, openFlags, to);
        }
        if (!S_ISDIR(info.st_mode)) {
            return Result<void>::success(); // devices, FIFOs and sockets are no music
        }
        if (onPath_.count({info.st_dev, info.st_ino}) != 0) {
            return Result<void>::success(); // a link back up the tree
        }
        FileDescriptor sub(::openat(from, name.c_str(), (openFlags & ~O_NONBLOCK) | O_DIRECTORY));
        if (!sub) {
            return fileError(errno, "openat", path, "opening the folder");
        }
        if (::mkdirat(to, name.c_str(), 0700) != 0) {
            return fileError(errno, "openat", path, "creating the copy of");
        }
        FileDescriptor copy(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!copy) {
            return fileError(errno, "openat", path, "opening the copy of");
        }
        VISTELLO_TRY(copyFolder(sub.get(), path, copy.get(), depth + 1));
        if (::fchmod(copy.get(), info.st_mode & 0777) != 0) {
            return fileError(errno, "fchmod", path, "setting the permissions of the copy of");
        }
        return Result<void>::success();
    }

    Result<void> copyFile(int from, const std::string& name, const std::string& path, int openFlags, int to)
    {
        FileDescriptor in(::openat(from, name.c_str(), openFlags));
        struct stat info {};
        if (!in || ::fstat(in.get(), &info) != 0) {
            return fileError(errno, "openat", path, "opening");
        }
        if (!S_ISREG(info.st_mode)) {
            return Result<void>::success(); // swapped for something else meanwhile
        }
        int flags = ::fcntl(in.get(), F_GETFL);
        if (flags >= 0) {
            ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
        }
        FileDescriptor out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out) {
            return fileError(errno, "openat", path, "creating the copy of");
        }
        if (auto copied = foundation_detail::copyFileData(in.get(), out.get()); !copied) {
            return std::move(copied).error().within("copying " + path);
        }
        if (::fchmod(out.get(), info.st_mode & 0777) != 0 || ::fsync(out.get()) != 0) {
            return fileError(errno, "fsync", path, "finishing the copy of");
        }
        return Result<void>::success();
    }

    std::string root_;
    std::set<std::pair<dev_t, ino_t>> onPath_;
};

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
        return std::unique_ptr<UnnamedFolder>(
            new UnnamedFolder(parentHandle.path(), std::move(parent), std::move(folder), std::move(name)));
    }
    setPosixError(error, EEXIST, parentHandle.path(), "finding a free hidden name in", "openat");
    return nullptr;
}

bool UnnamedFolder::copyContentsFromURL(const NSURL& source, std::shared_ptr<NSError>* error)
{
    if (!source.isFileURL()) {
        setPosixError(error, EPROTONOSUPPORT, source.absoluteString(), "opening the non-file URL", "open");
        return false;
    }
    const std::string& path = source.path();
    auto root = realPath(path);
    FileDescriptor from(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!root || !from || ::fstat(from.get(), &info) != 0) {
        setPosixError(error, errno, path, "opening the folder", "open");
        return false;
    }
    TreeCopy copy(*root);
    if (!succeededOrReport(copy.copyFolder(from.get(), path, folder_.get(), 0), error)) {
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
    if (::renameat2(parent_.get(), hiddenName_.c_str(), parent_.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            return UnnamedFile::PublishResult::nameTaken;
        }
        setPosixError(error, err, target, "publishing", "renameat2");
        return UnnamedFile::PublishResult::failed;
    }
    if (::fsync(parent_.get()) != 0) {
        const int err = errno;
        // Not known to be on disk: take the name back (to the hidden one, removed on drop).
        ::renameat2(parent_.get(), name.c_str(), parent_.get(), hiddenName_.c_str(), RENAME_NOREPLACE);
        setPosixError(error, err, parentPath_, "flushing the folder", "fsync");
        return UnnamedFile::PublishResult::failed;
    }
    published_ = true;
    return UnnamedFile::PublishResult::published;
}
