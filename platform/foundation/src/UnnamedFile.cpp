#include "Foundation/UnnamedFile.hpp"

#include "FileSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

using foundation_detail::setPosixError;

namespace {

bool isOneComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string randomHiddenName()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string name = ".unnamed-";
    for (int i = 0; i < 16; ++i) {
        name.push_back(alphabet[pick(generator)]);
    }
    return name;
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

std::unique_ptr<UnnamedFile> UnnamedFile::createInDirectory(const std::string& folderPath,
                                                            std::shared_ptr<NSError>* error, Strategy strategy)
{
    FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        setPosixError(error, errno, folderPath, "Cannot open the folder");
        return nullptr;
    }
    if (strategy == Strategy::automatic) {
        FileDescriptor file(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (file) {
            return std::unique_ptr<UnnamedFile>(new UnnamedFile(folderPath, std::move(folder), std::move(file), {}));
        }
        int err = errno;
        // Only a filesystem (or kernel) without unnamed files moves on to a hidden name.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
            setPosixError(error, err, folderPath, "Cannot create a file in");
            return nullptr;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = randomHiddenName();
        FileDescriptor file(
            ::openat(folder.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file) {
            return std::unique_ptr<UnnamedFile>(
                new UnnamedFile(folderPath, std::move(folder), std::move(file), std::move(name)));
        }
        if (errno != EEXIST) {
            setPosixError(error, errno, folderPath, "Cannot create a file in");
            return nullptr;
        }
    }
    setPosixError(error, EEXIST, folderPath, "Cannot find a free hidden name in");
    return nullptr;
}

bool UnnamedFile::copyContentsFromURL(const NSURL& source, std::shared_ptr<NSError>* error)
{
    const std::string& path = source.path();
    // O_RDONLY without O_NOFOLLOW: a link is read through, so the folder gets the linked file's bytes.
    FileDescriptor from(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!from) {
        setPosixError(error, errno, path, "Cannot open");
        return false;
    }
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) {
        setPosixError(error, errno, path, "Cannot inspect");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        setPosixError(error, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, path, "Not a regular file");
        return false;
    }
    int flags = ::fcntl(from.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(from.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    if (int err = foundation_detail::copyFileData(from.get(), file_.get())) {
        setPosixError(error, err, path, "Cannot copy");
        return false;
    }
    if (::fchmod(file_.get(), info.st_mode & 0777) != 0) {
        setPosixError(error, errno, path, "Cannot set the permissions of the copy of");
        return false;
    }
    return true;
}

bool UnnamedFile::setAttributes(const NSDictionary& attributes, std::shared_ptr<NSError>* error)
{
    if (int err = foundation_detail::applyAttributes(file_.get(), attributes)) {
        setPosixError(error, err, folderPath_, "Cannot set attributes of a new file in");
        return false;
    }
    return true;
}

bool UnnamedFile::synchronize(std::shared_ptr<NSError>* error)
{
    if (::fsync(file_.get()) != 0) {
        setPosixError(error, errno, folderPath_, "Cannot flush a new file in");
        return false;
    }
    return true;
}

UnnamedFile::PublishResult UnnamedFile::publishAs(const std::string& name, std::shared_ptr<NSError>* error)
{
    std::string target = folderPath_ + "/" + name;
    if (published_ || !isOneComponent(name)) {
        setPosixError(error, EINVAL, target, "Cannot publish as");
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
        if (err == EEXIST) {
            return PublishResult::nameTaken;
        }
        setPosixError(error, err, target, "Cannot publish");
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
        setPosixError(error, err, folderPath_, "Cannot flush the folder");
        return PublishResult::failed;
    }
    if (renamed) {
        hiddenName_.clear();
    }
    return PublishResult::published;
}
