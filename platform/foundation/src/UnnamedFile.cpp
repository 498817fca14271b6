#include "Foundation/UnnamedFile.hpp"

#include "FileSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::FolderHandle;
using vistello::reportFailure;
using vistello::Result;
using vistello::UnnamedFile;
using vistello::valueOrReport;

using foundation_detail::fileError;
using foundation_detail::setPosixError;

namespace {

bool isOneComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

UnnamedFile::UnnamedFile(std::string folderPath, FileDescriptor folder, FileDescriptor file, std::string hiddenName)
    : folderPath_(std::move(folderPath)), folder_(std::move(folder)), file_(std::move(file)),
      hiddenName_(std::move(hiddenName))
{
}

UnnamedFile::~UnnamedFile()
{
    if (!published_ && !hiddenName_.empty() && folder_) {
        ::unlinkat(folder_.get(), hiddenName_.c_str(), 0);
    }
}

void UnnamedFile::sweepLeftovers(const FolderHandle& folder)
{
    foundation_detail::sweepHiddenLeftovers(folder.descriptor());
}

std::unique_ptr<UnnamedFile> UnnamedFile::createInDirectory(const std::string& folderPath,
                                                            std::shared_ptr<NSError>* error, Strategy strategy)
{
    FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        setPosixError(error, errno, folderPath, "opening the folder", "open");
        return nullptr;
    }
    return valueOrReport(create(folderPath, std::move(folder), strategy), error);
}

std::unique_ptr<UnnamedFile> UnnamedFile::createInFolder(const FolderHandle& handle, std::shared_ptr<NSError>* error,
                                                         Strategy strategy)
{
    FileDescriptor folder(::fcntl(handle.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        setPosixError(error, errno, handle.path(), "opening the folder", "open");
        return nullptr;
    }
    return valueOrReport(create(handle.path(), std::move(folder), strategy), error);
}

Result<std::unique_ptr<UnnamedFile>> UnnamedFile::create(std::string folderPath, FileDescriptor folder,
                                                         Strategy strategy)
{
    if (strategy == Strategy::automatic) {
        FileDescriptor file(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (file) {
            return std::unique_ptr<UnnamedFile>(new UnnamedFile(folderPath, std::move(folder), std::move(file), {}));
        }
        int err = errno;
        // Only a filesystem (or kernel) without unnamed files moves on to a hidden name.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
            return fileError(err, "openat", folderPath, "creating a file in");
        }
    }
    foundation_detail::sweepHiddenLeftovers(folder.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = foundation_detail::randomHiddenName();
        FileDescriptor file(
            ::openat(folder.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file) {
            // Held for the file's whole life: the mark of a live writer that a sweep leaves alone. A sweep
            // may have taken the name between creating and locking; then start again under another one.
            const int locked = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            if (locked == EWOULDBLOCK ||
                (locked == 0 && !foundation_detail::namesThisFile(folder.get(), name, file.get()))) {
                continue; // the sweep holding it removes it
            }
            // Where the filesystem has no locks, no sweep can lock a leftover either, so none is removed;
            // where it has no extended attributes, the file stays unmarked and is never swept either.
            foundation_detail::markAsWork(file.get());
            return std::unique_ptr<UnnamedFile>(
                new UnnamedFile(folderPath, std::move(folder), std::move(file), std::move(name)));
        }
        if (errno != EEXIST) {
            return fileError(errno, "openat", folderPath, "creating a file in");
        }
    }
    return fileError(EEXIST, "openat", folderPath, "finding a free hidden name in");
}

bool UnnamedFile::copyContentsFromURL(const NSURL& source, std::shared_ptr<NSError>* error)
{
    const std::string& path = source.path();
    if (!source.isFileURL()) {
        // The path of a web link names nothing on this machine.
        setPosixError(error, EPROTONOSUPPORT, source.absoluteString(), "opening the non-file URL", "open");
        return false;
    }
    // O_RDONLY without O_NOFOLLOW: a link is read through, so the folder gets the linked file's bytes.
    FileDescriptor from(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!from) {
        setPosixError(error, errno, path, "opening", "open");
        return false;
    }
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) {
        setPosixError(error, errno, path, "inspecting", "fstat");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            return setPosixError(error, EISDIR, path, "opening", "open");
        }
        const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                           : S_ISCHR(info.st_mode)  ? "a character device"
                           : S_ISBLK(info.st_mode)  ? "a block device"
                                                    : "something else";
        Error notAFile = Error::fromMessage("open", std::string("not a regular file but ") + kind, path);
        notAFile.context = "opening " + path;
        return reportFailure(notAFile, error);
    }
    int flags = ::fcntl(from.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(from.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    if (auto copied = foundation_detail::copyFileData(from.get(), file_.get()); !copied) {
        return reportFailure(std::move(copied).error().within("copying " + path + " into " + folderPath_), error);
    }
    // Applied by synchronize, after the attributes: a read-only mode would forbid writing them.
    pendingMode_ = info.st_mode & 0777;
    return true;
}

bool UnnamedFile::setAttributes(const NSDictionary& attributes, std::shared_ptr<NSError>* error)
{
    if (auto applied = foundation_detail::applyAttributes(file_.get(), attributes); !applied) {
        return reportFailure(std::move(applied).error().within("setting attributes of a new file in " + folderPath_),
                             error);
    }
    return true;
}

bool UnnamedFile::synchronize(std::shared_ptr<NSError>* error)
{
    if (pendingMode_) {
        if (::fchmod(file_.get(), *pendingMode_) != 0) {
            setPosixError(error, errno, folderPath_, "setting the permissions of a new file in", "fchmod");
            return false;
        }
        pendingMode_.reset();
    }
    if (::fsync(file_.get()) != 0) {
        setPosixError(error, errno, folderPath_, "flushing a new file in", "fsync");
        return false;
    }
    return true;
}

UnnamedFile::PublishResult UnnamedFile::publishAs(const std::string& name, std::shared_ptr<NSError>* error)
{
    std::string target = folderPath_ + "/" + name;
    if (published_ || !isOneComponent(name)) {
        setPosixError(error, EINVAL, target, "publishing as", "renameat2");
        return PublishResult::failed;
    }
    int result = -1;
    if (hiddenName_.empty()) {
        std::string self = "/proc/self/fd/" + std::to_string(file_.get());
        result = ::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT) {
            // No /proc: linking by descriptor needs CAP_DAC_READ_SEARCH, tried as the last resort.
            result = ::linkat(file_.get(), "", folder_.get(), name.c_str(), AT_EMPTY_PATH);
        }
    } else {
        // Unmarked first: under its final name it is the user's file, which no sweep may take.
        foundation_detail::unmarkWork(file_.get());
        result = ::renameat2(folder_.get(), hiddenName_.c_str(), folder_.get(), name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // A filesystem without the no-replace flag: a hard link never replaces either.
            result = ::linkat(folder_.get(), hiddenName_.c_str(), folder_.get(), name.c_str(), 0);
            if (result == 0) {
                ::unlinkat(folder_.get(), hiddenName_.c_str(), 0);
            }
        }
    }
    if (result != 0) {
        int err = errno;
        if (!hiddenName_.empty()) {
            foundation_detail::markAsWork(file_.get()); // still work under its hidden name
        }
        if (err == EEXIST) {
            return PublishResult::nameTaken;
        }
        setPosixError(error, err, target, "publishing", "renameat2");
        return PublishResult::failed;
    }
    bool renamed = !hiddenName_.empty();
    published_ = true;
    if (::fsync(folder_.get()) != 0) {
        int err = errno;
        // The name is not known to be on disk: take it back so a retry can import again.
        ::unlinkat(folder_.get(), name.c_str(), 0);
        if (!renamed) {
            published_ = false;
        }
        setPosixError(error, err, folderPath_, "flushing the folder", "fsync");
        return PublishResult::failed;
    }
    if (renamed) {
        hiddenName_.clear();
    }
    return PublishResult::published;
}
