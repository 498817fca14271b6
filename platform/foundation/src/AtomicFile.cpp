/*
 * Replaces a file's whole contents by way of a hidden sibling, so that a reader opening the path
 * finds either the old bytes or the complete new ones. The internal function writes, flushes and
 * then renames the sibling within one open folder, removing it when a later step fails. The public
 * entry turns its Result into a bool and an NSError.
 */
#include "Foundation/AtomicFile.hpp"

#include "FileSupport.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/Result.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::Result;
using vistello::succeededOrReport;
using vistello::writeFileAtomically;

namespace {

using foundation_detail::fileError;

Result<void> writeAtomically(const std::string& path, std::span<const std::uint8_t> bytes)
{
    const std::filesystem::path target(path);
    const std::string name = target.filename().string();
    // "/a/b/" has an empty last component, so it is refused here before anything is created.
    if (name.empty() || name == "." || name == "..") {
        return fileError(EISDIR, "open", path, "writing");
    }
    // A bare "notes.txt" has no parent path, so the current directory is opened.
    const std::string folderPath = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    const FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return fileError(errno, "open", folderPath, "opening the folder of");
    }
    // Hidden names of this form, flocked by their writer, are what a writer killed mid-write leaves and
    // what the folder's next UnnamedFile sweeps away (see FileSupport.hpp).
    std::string hidden;
    FileDescriptor file;
    // Only a name collision (EEXIST) is retried, with a fresh name each time; O_EXCL keeps an
    // existing file from being opened.
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        hidden = foundation_detail::randomHiddenName();
        file.reset(::openat(folder.get(), hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file && errno != EEXIST) {
            return fileError(errno, "openat", path, "creating a new file to replace");
        }
    }
    if (!file) {
        return fileError(EEXIST, "openat", path, "creating a new file to replace");
    }
    ::flock(file.get(), LOCK_EX);
    // Callers build the Error first, so errno is read before unlinkat can change it.
    auto discard = [&](Error error) {
        ::unlinkat(folder.get(), hidden.c_str(), 0);
        return error;
    };
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file.get(), data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes sets no errno, so it is reported as EIO instead of looping
        // forever.
        if (n <= 0) {
            return discard(fileError(n < 0 ? errno : EIO, "write", path, "writing"));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Must precede the rename, or a crash could leave the final name on incomplete contents.
    if (::fsync(file.get()) != 0) {
        return discard(fileError(errno, "fsync", path, "writing"));
    }
    if (::renameat(folder.get(), hidden.c_str(), folder.get(), name.c_str()) != 0) {
        return discard(fileError(errno, "renameat", path, "replacing"));
    }
    // The new name is in place; a failed flush of the folder only leaves it less durable.
    ::fsync(folder.get());
    return Result<void>::success();
}

} // namespace

bool vistello::writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                   std::shared_ptr<NSError>* error)
{
    return succeededOrReport(writeAtomically(path, bytes), error);
}
