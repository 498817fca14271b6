/*
 * Offers file operations on paths and URLs, and opens the per-group folders that the main bundle's
 * entitlements grant. The helpers at the top do the system calls and return a Result; the public
 * methods check their input first, call the helpers and turn a failure into false or null plus the
 * optional NSError. Copies are undone when they fail part way, and folder trees are copied by
 * recursion. Group containers are opened through folder handles, starting at the user's data
 * folder.
 */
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

using vistello::Error;
using vistello::FileDescriptor;
using vistello::FolderHandle;
using vistello::PropertyList;
using vistello::reportFailure;
using vistello::Result;
using vistello::succeededOrReport;
using vistello::UnnamedFile;

namespace fs = std::filesystem;
using foundation_detail::fileError;
using foundation_detail::setPosixError;

namespace {

// Accepts a single path component. A NUL is refused because C calls would end the name there and
// act on a different one.
bool isSafeComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Looks for an exact match in the "application-groups" array of the main bundle. Missing
// entitlements, a missing key or a value that is not an array all mean no.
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

// mkdir -p with `mode` for every folder it creates; an existing folder is fine.
Result<void> makeFolders(const std::string& path, mode_t mode)
{
    std::string partial;
    std::size_t pos = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. The loop includes
    // pos == size, so a path ending in a slash has its full form checked as well.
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
            return fileError(errno, "mkdir", partial, "creating the folder");
        }
        // EEXIST is also reported for a plain file, so the type is checked here. stat follows
        // links, which lets a link to a folder pass.
        struct stat info {};
        if (::stat(partial.c_str(), &info) != 0) {
            return fileError(errno, "stat", partial, "creating the folder");
        }
        if (!S_ISDIR(info.st_mode)) {
            return fileError(ENOTDIR, "mkdir", partial, "creating the folder");
        }
    }
    return Result<void>::success();
}

Result<void> copyRegularFile(const std::string& from, const std::string& to, const struct stat& info)
{
    // O_NOFOLLOW makes the open fail if the path has become a link since copyItem examined it.
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) {
        return fileError(errno, "open", from, "opening");
    }
    // O_EXCL refuses an existing target, so the unlink below can remove only a file made here. The
    // 0600 mode keeps others out until the data is complete.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) {
        return fileError(errno, "open", to, "creating");
    }
    auto copied = foundation_detail::copyFileData(in.get(), out.get());
    // fchmod sets the source's permission bits exactly, which the mode given to open would not do
    // because the umask applies to it.
    if (copied && ::fchmod(out.get(), info.st_mode & 07777) != 0) {
        copied = Error::fromErrno(errno, "fchmod");
    }
    if (!copied) {
        out.reset();
        ::unlink(to.c_str()); // no half copy under the new name
        return std::move(copied).error().within("copying " + from + " to " + to);
    }
    return Result<void>::success();
}

// Copies one item and calls itself for each entry of a folder. The target must not exist yet; on
// failure, whatever this call created is removed before the error is returned.
Result<void> copyItem(const std::string& from, const std::string& to, int depth)
{
    struct stat info {};
    // lstat describes a link itself, so links are recreated with the same target text and not
    // followed.
    if (::lstat(from.c_str(), &info) != 0) {
        return fileError(errno, "lstat", from, "opening");
    }
    // The top item has depth 0, so items down to depth 256 are copied. The limit also ends the
    // recursion when a folder is copied into itself and keeps meeting its own copy.
    if (depth > 256) {
        return fileError(ELOOP, "copy", from, "copying the folders nested too deeply in");
    }
    if (S_ISREG(info.st_mode)) {
        return copyRegularFile(from, to, info);
    }
    if (S_ISLNK(info.st_mode)) {
        std::error_code ec;
        auto target = fs::read_symlink(from, ec);
        if (ec || ::symlink(target.c_str(), to.c_str()) != 0) {
            return fileError(ec ? ec.value() : errno, ec ? "readlink" : "symlink", from, "copying the link");
        }
        return Result<void>::success();
    }
    if (!S_ISDIR(info.st_mode)) {
        return fileError(ENOTSUP, "copy", from, "copying the special file");
    }
    // Created with full owner access, since a read-only source folder would otherwise give a
    // target into which no children could be written. The real mode is set after the children.
    if (::mkdir(to.c_str(), 0700) != 0) {
        return fileError(errno, "mkdir", to, "creating");
    }
    std::error_code ec;
    std::vector<std::string> names;
    // All names are gathered first, so the folder is closed before the recursion and nested levels
    // do not each hold a descriptor open.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    Result<void> result = Result<void>::success();
    if (ec) {
        result = fileError(ec.value(), "readdir", from, "listing");
    }
    for (const auto& name : names) {
        if (!result) {
            break;
        }
        std::string childFrom = from;
        std::string childTo = to;
        childFrom.append("/").append(name);
        childTo.append("/").append(name);
        result = copyItem(childFrom, childTo, depth + 1);
    }
    if (result && ::chmod(to.c_str(), info.st_mode & 07777) != 0) {
        result = fileError(errno, "chmod", to, "setting the permissions of");
    }
    if (!result) {
        // ec receives any cleanup error and is then ignored, so the caller sees the failure that
        // stopped the copy.
        fs::remove_all(to, ec);
    }
    return result;
}

// Joins seconds and nanoseconds: 10 s and 500000000 ns give 10.5.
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

// The reason for a failure is dropped here; openFolderInApplicationGroupContainer reports it
// through its error argument.
std::shared_ptr<NSURL>
NSFileManager::containerURLForSecurityApplicationGroupIdentifier(const std::string& identifier) const
{
    auto container = openFolderInApplicationGroupContainer(identifier, {});
    if (!container) {
        return nullptr;
    }
    return NSURL::fileURLWithPath(container->path(), true);
}

// Opens the group's container, or a folder beneath it if components are given. The name and
// entitlement are checked before any folder is made, so a refused identifier leaves nothing on
// disk.
std::unique_ptr<FolderHandle> NSFileManager::openFolderInApplicationGroupContainer(
    const std::string& identifier, const std::vector<std::string>& components, std::shared_ptr<NSError>* error) const
{
    if (!isSafeComponent(identifier) || !isEntitled(identifier)) {
        Error refused = fileError(EACCES, "containerURLForSecurityApplicationGroupIdentifier", identifier,
                                  "finding the container of the application group");
        const auto bundle = NSBundle::mainBundle();
        // The reasons are tried in the order of the checks above: bad name, no entitlements, then
        // group not listed.
        refused.detail = !isSafeComponent(identifier) ? "not a safe folder name"
                         : bundle && !bundle->entitlements()
                             ? "the bundle has no readable Entitlements.plist (missing, damaged or nested too deeply)"
                             : "the bundle's entitlements do not list it";
        reportFailure(refused, error);
        return nullptr;
    }
    auto base = dataHome();
    if (!base) {
        reportFailure(Error::fromErrno(ENOENT, "getenv")
                          .within("finding the data folder (neither XDG_DATA_HOME nor HOME is absolute)"),
                      error);
        return nullptr;
    }
    // The data folder is the user's to place, links and all; below it nothing may be a link.
    if (!succeededOrReport(makeFolders(*base, 0700), error)) {
        return nullptr;
    }
    std::vector<std::string> path{"app-groups", identifier};
    auto container = FolderHandle::open(*base, path, error, 0700);
    // Without components the container itself is the result; a failed open returns null here as
    // well.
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

// isDirectory is written only when the result is true. stat follows links, so a dangling link
// counts as absent.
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
        return setPosixError(error, ENOENT, path, "creating the folder", "mkdir");
    }
    // Checked before anything is created, so attributes that cannot be set do not leave a new
    // folder behind.
    if (auto valid = foundation_detail::validateSettableAttributes(attributes); !valid) {
        return reportFailure(std::move(valid).error().within("creating the folder " + path), error);
    }
    bool created = false;
    if (withIntermediateDirectories) {
        struct stat info {};
        // Noted before makeFolders runs, because that call succeeds for an existing folder too.
        // Attributes then go only to a folder that was not there before, and not to the
        // intermediate ones.
        bool existed = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (!succeededOrReport(makeFolders(path, 0777), error)) {
            return false;
        }
        created = !existed;
    } else {
        // Without intermediates an existing folder is an error (EEXIST), unlike in the branch
        // above.
        if (::mkdir(path.c_str(), 0777) != 0) {
            return setPosixError(error, errno, path, "creating the folder", "mkdir");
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
            return setPosixError(error, EPROTONOSUPPORT, url->absoluteString(), "copying the non-file URL", "copy");
        }
    }
    struct stat info {};
    // lstat finds a dangling link as well, so such a destination counts as occupied.
    if (::lstat(destination.path().c_str(), &info) == 0) {
        return setPosixError(error, EEXIST, destination.path(), "copying onto", "copy");
    }
    return succeededOrReport(copyItem(source.path(), destination.path(), 0), error);
}

// Validates the whole set before opening the file, so an unsupported attribute leaves it
// untouched. O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY
// keeps a terminal from becoming the controlling one.
bool NSFileManager::setAttributes(const NSDictionary& attributes, const std::string& path,
                                  std::shared_ptr<NSError>* error) const
{
    if (auto valid = foundation_detail::validateSettableAttributes(attributes); !valid) {
        return reportFailure(std::move(valid).error().within("setting attributes of " + path), error);
    }
    // O_RDONLY is enough for extended attributes, times and mode of a file we own; folders too.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return setPosixError(error, errno, path, "opening", "open");
    }
    if (auto applied = foundation_detail::applyAttributes(fd.get(), attributes); !applied) {
        return reportFailure(std::move(applied).error().within("setting attributes of " + path), error);
    }
    return true;
}

// Describes a link itself, not its target. Types other than file, folder and link are reported as
// unknown.
std::optional<NSDictionary> NSFileManager::attributesOfItemAtPath(const std::string& path,
                                                                  std::shared_ptr<NSError>* error) const
{
    struct statx info {};
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {
        setPosixError(error, errno, path, "reading the attributes of", "statx");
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
    // The size is unsigned while the stored number is signed, so it is capped to avoid turning
    // negative.
    out[NSFileSize] = static_cast<std::int64_t>(std::min<std::uint64_t>(info.stx_size, INT64_MAX));
    out[NSFilePosixPermissions] = static_cast<std::int64_t>(info.stx_mode & 07777);
    out[NSFileModificationDate] = dateOf(info.stx_mtime);
    // A creation date stored by this library takes precedence over the file system's birth time.
    // The mask tells whether a birth time was supplied; if neither exists, the key is left out.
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
    // remove_all reports a missing path as zero removals without an error, so that case is turned
    // into ENOENT here.
    if (ec || removed == 0) {
        setPosixError(error, ec ? ec.value() : ENOENT, url.path(), "removing", "remove_all");
        return false;
    }
    return true;
}

std::shared_ptr<NSURL> NSFileManager::temporaryDirectory() const
{
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over in favour of "/tmp".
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
