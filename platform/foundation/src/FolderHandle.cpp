#include "Foundation/FolderHandle.hpp"

#include "FileSupport.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

using foundation_detail::setPosixError;

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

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
        how.flags = folderFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        long fd = ::syscall(SYS_openat2, at, name.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
        haveOpenat2.store(false, std::memory_order_relaxed); // an older kernel: O_NOFOLLOW per component
    }
    return ::openat(at, name.c_str(), folderFlags);
}

std::unique_ptr<FolderHandle> walk(const std::string& basePath, int base, const std::vector<std::string>& components,
                                   std::shared_ptr<NSError>* error, int createMode)
{
    std::string path = basePath;
    FileDescriptor current;
    int at = base;
    for (const auto& name : components) {
        path += "/" + name;
        if (!isOneComponent(name)) {
            setPosixError(error, EINVAL, path, "Not a single path component in");
            return nullptr;
        }
        int fd = openComponent(at, name);
        if (fd < 0 && errno == ENOENT && createMode >= 0) {
            if (::mkdirat(at, name.c_str(), static_cast<mode_t>(createMode)) != 0 && errno != EEXIST) {
                setPosixError(error, errno, path, "Cannot create the folder");
                return nullptr;
            }
            fd = openComponent(at, name);
        }
        if (fd < 0) {
            int err = errno;
            setPosixError(error, err, path,
                          err == ELOOP ? "A symbolic link stands in the way at" : "Cannot open the folder");
            return nullptr;
        }
        current.reset(fd);
        at = current.get();
    }
    if (!current) {
        current.reset(::fcntl(base, F_DUPFD_CLOEXEC, 0));
        if (!current) {
            setPosixError(error, errno, path, "Cannot open the folder");
            return nullptr;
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
        setPosixError(error, errno, base, "Cannot open the folder");
        return nullptr;
    }
    std::string trimmed = base;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return walk(trimmed == "/" ? std::string() : trimmed, start.get(), components, error, createMode);
}

std::unique_ptr<FolderHandle> FolderHandle::openBeneath(const std::vector<std::string>& components,
                                                        std::shared_ptr<NSError>* error, int createMode) const
{
    return walk(path_, fd_.get(), components, error, createMode);
}

bool FolderHandle::itemExists(const std::string& name) const
{
    struct stat info {};
    return isOneComponent(name) && ::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}
