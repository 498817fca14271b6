#pragma once

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/NSError.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vistello {

// An open folder reached from a base folder one component at a time without following any symbolic link
// (openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has it, O_NOFOLLOW | O_DIRECTORY
// per component otherwise). Work done relative to it stays inside it even when a name on the way is
// swapped for a link afterwards. A link anywhere on the way is a failure (ELOOP), never a detour.
// Immutable after opening; any thread.
class FolderHandle {
public:
    // Opens `components` (each one safe path component) beneath the folder `base` (links above and in
    // `base` itself are the caller's choice and followed). With `createMode`, missing components are made
    // with that mode. Null (and `error` set) on failure.
    static std::unique_ptr<FolderHandle> open(const std::string& base, const std::vector<std::string>& components,
                                              std::shared_ptr<NSError>* error = nullptr, int createMode = -1);
    // Opens `components` beneath this folder, the same way.
    std::unique_ptr<FolderHandle> openBeneath(const std::vector<std::string>& components,
                                              std::shared_ptr<NSError>* error = nullptr, int createMode = -1) const;

    // Whether anything, a link included, has the name `name` in this folder.
    bool itemExists(const std::string& name) const;

    enum class Holding { nothing, sameContents, somethingElse };
    // What this folder holds under `name`, measured against the item at `sourcePath` (links followed
    // there): nothing; the same contents (a regular file with the very same bytes, or a folder whose files
    // and folders are the source folder's, by name and bytes); or something else (other bytes, a link, a
    // dangling one included, ...). Links under `name` are never followed.
    Holding compareItem(const std::string& name, const std::string& sourcePath) const;

    const std::string& path() const { return path_; }
    int descriptor() const { return fd_.get(); }

    FolderHandle(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

private:
    std::string path_;
    FileDescriptor fd_;
};

} // namespace vistello
