#include "Foundation/NSFileManager.hpp"

#include "FileSupport.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/NSBundle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using foundation_detail::setPosixError;

namespace {

bool isSafeComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isEntitled(const std::string& identifier)
{
    auto bundle = NSBundle::mainBundle();
    if (!bundle || !bundle->entitlements()) {
        return false;
    }
    auto it = bundle->entitlements()->find("application-groups");
    if (it == bundle->entitlements()->end() || !it->second.array()) {
        return false;
    }
    const auto& groups = *it->second.array();
    return std::any_of(groups.begin(), groups.end(),
                       [&](const PropertyList& g) { return g.string() && *g.string() == identifier; });
}

std::optional<std::string> dataHome()
{
    // Per the base-directory convention a relative XDG_DATA_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return std::string(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::string(home) + "/.local/share";
    }
    return std::nullopt;
}

// mkdir -p with `mode` for every folder it creates; an existing folder is fine. Answers 0 or an errno value.
int makeFolders(const std::string& path, mode_t mode)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            next = path.size();
        }
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) {
            continue;
        }
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return errno;
        }
        struct stat info {};
        if (::stat(partial.c_str(), &info) != 0) {
            return errno;
        }
        if (!S_ISDIR(info.st_mode)) {
            return ENOTDIR;
        }
    }
    return 0;
}

bool copyRegularFile(const std::string& from, const std::string& to, const struct stat& info,
                     std::shared_ptr<NSError>* error)
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) {
        setPosixError(error, errno, from, "Cannot open");
        return false;
    }
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) {
        setPosixError(error, errno, to, "Cannot create");
        return false;
    }
    int err = foundation_detail::copyFileData(in.get(), out.get());
    if (err == 0 && ::fchmod(out.get(), info.st_mode & 07777) != 0) {
        err = errno;
    }
    if (err != 0) {
        setPosixError(error, err, from, "Cannot copy");
        out.reset();
        ::unlink(to.c_str()); // no half copy under the new name
        return false;
    }
    return true;
}

bool copyItem(const std::string& from, const std::string& to, std::shared_ptr<NSError>* error, int depth)
{
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        setPosixError(error, errno, from, "Cannot copy");
        return false;
    }
    if (depth > 256) {
        setPosixError(error, ELOOP, from, "Folders nested too deeply in");
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        return copyRegularFile(from, to, info, error);
    }
    if (S_ISLNK(info.st_mode)) {
        std::error_code ec;
        auto target = fs::read_symlink(from, ec);
        if (ec || ::symlink(target.c_str(), to.c_str()) != 0) {
            setPosixError(error, ec ? ec.value() : errno, from, "Cannot copy the link");
            return false;
        }
        return true;
    }
    if (!S_ISDIR(info.st_mode)) {
        setPosixError(error, ENOTSUP, from, "Cannot copy a special file");
        return false;
    }
    if (::mkdir(to.c_str(), 0700) != 0) {
        setPosixError(error, errno, to, "Cannot create");
        return false;
    }
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    bool ok = !ec;
    if (!ok) {
        setPosixError(error, ec.value(), from, "Cannot list");
    }
    for (const auto& name : names) {
        if (!ok) {
            break;
        }
        std::string childFrom = from;
        std::string childTo = to;
        childFrom.append("/").append(name);
        childTo.append("/").append(name);
        ok = copyItem(childFrom, childTo, error, depth + 1);
    }
    if (ok && ::chmod(to.c_str(), info.st_mode & 07777) != 0) {
        setPosixError(error, errno, to, "Cannot set the permissions of");
        ok = false;
    }
    if (!ok) {
        fs::remove_all(to, ec);
    }
    return ok;
}

NSDate dateOf(const statx_timestamp& t)
{
    return NSDate::fromUnix(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9);
}

} // namespace

std::shared_ptr<NSFileManager> NSFileManager::defaultManager()
{
    // Never destroyed, so that work still running at exit may use it.
    static const auto* manager = new std::shared_ptr<NSFileManager>(std::make_shared<NSFileManager>());
    return *manager;
}

std::shared_ptr<NSURL>
NSFileManager::containerURLForSecurityApplicationGroupIdentifier(const std::string& identifier) const
{
    auto container = openFolderInApplicationGroupContainer(identifier, {});
    if (!container) {
        return nullptr;
    }
    return NSURL::fileURLWithPath(container->path(), true);
}

std::unique_ptr<FolderHandle>
NSFileManager::openFolderInApplicationGroupContainer(const std::string& identifier,
                                                     const std::vector<std::string>& components,
                                                     std::shared_ptr<NSError>* error) const
{
    if (!isSafeComponent(identifier) || !isEntitled(identifier)) {
        setPosixError(error, EACCES, identifier, "No container for the application group");
        return nullptr;
    }
    auto base = dataHome();
    if (!base) {
        setPosixError(error, ENOENT, "$HOME", "No data folder (neither XDG_DATA_HOME nor HOME is absolute) for");
        return nullptr;
    }
    // The data folder is the user's to place, links and all; below it nothing may be a link.
    if (int err = makeFolders(*base, 0700)) {
        setPosixError(error, err, *base, "Cannot create the folder");
        return nullptr;
    }
    std::vector<std::string> path{"app-groups", identifier};
    auto container = FolderHandle::open(*base, path, error, 0700);
    if (!container || components.empty()) {
        return container;
    }
    return container->openBeneath(components, error, 0777);
}

bool NSFileManager::fileExistsAtPath(const std::string& path) const
{
    bool isDirectory = false;
    return fileExistsAtPath(path, isDirectory);
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool& isDirectory) const
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return false;
    }
    isDirectory = S_ISDIR(info.st_mode);
    return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                          const NSDictionary& attributes, std::shared_ptr<NSError>* error) const
{
    if (path.empty()) {
        setPosixError(error, ENOENT, path, "Cannot create the folder");
        return false;
    }
    if (foundation_detail::validateSettableAttributes(attributes) != 0) {
        setPosixError(error, EINVAL, path, "Unsupported attributes for");
        return false;
    }
    bool created = false;
    if (withIntermediateDirectories) {
        struct stat info {};
        bool existed = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (int err = makeFolders(path, 0777)) {
            setPosixError(error, err, path, "Cannot create the folder");
            return false;
        }
        created = !existed;
    } else {
        if (::mkdir(path.c_str(), 0777) != 0) {
            setPosixError(error, errno, path, "Cannot create the folder");
            return false;
        }
        created = true;
    }
    if (created && !attributes.empty()) {
        return setAttributes(attributes, path, error);
    }
    return true;
}

bool NSFileManager::copyItemAtURL(const NSURL& source, const NSURL& destination, std::shared_ptr<NSError>* error) const
{
    for (const NSURL* url : {&source, &destination}) {
        if (!url->isFileURL()) {
            setPosixError(error, EPROTONOSUPPORT, url->absoluteString(), "Not a file URL");
            return false;
        }
    }
    struct stat info {};
    if (::lstat(destination.path().c_str(), &info) == 0) {
        setPosixError(error, EEXIST, destination.path(), "Cannot copy onto");
        return false;
    }
    return copyItem(source.path(), destination.path(), error, 0);
}

bool NSFileManager::setAttributes(const NSDictionary& attributes, const std::string& path,
                                  std::shared_ptr<NSError>* error) const
{
    if (foundation_detail::validateSettableAttributes(attributes) != 0) {
        setPosixError(error, EINVAL, path, "Unsupported attributes for");
        return false;
    }
    // O_RDONLY is enough for extended attributes, times and mode of a file we own; folders too.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        setPosixError(error, errno, path, "Cannot open");
        return false;
    }
    if (int err = foundation_detail::applyAttributes(fd.get(), attributes)) {
        setPosixError(error, err, path, "Cannot set attributes of");
        return false;
    }
    return true;
}

std::optional<NSDictionary> NSFileManager::attributesOfItemAtPath(const std::string& path,
                                                                  std::shared_ptr<NSError>* error) const
{
    struct statx info {};
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {
        setPosixError(error, errno, path, "Cannot read attributes of");
        return std::nullopt;
    }
    NSDictionary out;
    const char* type = NSFileTypeUnknown;
    if (S_ISREG(info.stx_mode)) {
        type = NSFileTypeRegular;
    } else if (S_ISDIR(info.stx_mode)) {
        type = NSFileTypeDirectory;
    } else if (S_ISLNK(info.stx_mode)) {
        type = NSFileTypeSymbolicLink;
    }
    out[NSFileType] = type;
    out[NSFileSize] = static_cast<std::int64_t>(std::min<std::uint64_t>(info.stx_size, INT64_MAX));
    out[NSFilePosixPermissions] = static_cast<std::int64_t>(info.stx_mode & 07777);
    out[NSFileModificationDate] = dateOf(info.stx_mtime);
    if (auto stored = foundation_detail::storedCreationDate(path)) {
        out[NSFileCreationDate] = *stored;
    } else if (info.stx_mask & STATX_BTIME) {
        out[NSFileCreationDate] = dateOf(info.stx_btime);
    }
    return out;
}

bool NSFileManager::removeItemAtURL(const NSURL& url, std::shared_ptr<NSError>* error) const
{
    std::error_code ec;
    auto removed = fs::remove_all(url.path(), ec);
    if (ec || removed == 0) {
        setPosixError(error, ec ? ec.value() : ENOENT, url.path(), "Cannot remove");
        return false;
    }
    return true;
}

std::shared_ptr<NSURL> NSFileManager::temporaryDirectory() const
{
    const char* tmp = std::getenv("TMPDIR");
    return NSURL::fileURLWithPath(tmp && tmp[0] == '/' ? tmp : "/tmp", true);
}

std::unique_ptr<UnnamedFile> NSFileManager::createUnnamedFileInDirectoryAtURL(const NSURL& folder,
                                                                              std::shared_ptr<NSError>* error,
                                                                              UnnamedFile::Strategy strategy) const
{
    return UnnamedFile::createInDirectory(folder.path(), error, strategy);
}

std::unique_ptr<UnnamedFile> NSFileManager::createUnnamedFileInFolder(const FolderHandle& folder,
                                                                      std::shared_ptr<NSError>* error,
                                                                      UnnamedFile::Strategy strategy) const
{
    return UnnamedFile::createInFolder(folder, error, strategy);
}
