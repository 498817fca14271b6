#pragma once

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FolderHandle.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/PropertyList.hpp"
#include "Foundation/Result.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vistello {

// A new file written inside a folder without a name, published under a name only once it is complete
// and on disk, and never over an existing item.
//
// Made with O_TMPFILE, so a writer that fails or is killed leaves nothing behind. On a filesystem
// without it the file is made under a unique hidden name (".unnamed-<random>") that is removed again
// when the file is discarded. The writer marks it (an extended attribute, taken off just before it is
// published) and holds an flock on it for its whole life; a process killed mid-write leaves a marked,
// unlocked one, which the next hidden-name file made in that folder, or sweepLeftovers, removes. A user's
// file that merely has such a name carries no mark and is never removed.
//
// Dropping an UnnamedFile that was not published discards it. One thread uses one UnnamedFile.
class UnnamedFile {
public:
    enum class Strategy { automatic, hiddenName };
    enum class PublishResult { published, nameTaken, failed };

    // Null (and `error` set) when the folder cannot take a new file.
    static std::unique_ptr<UnnamedFile> createInDirectory(const std::string& folderPath,
                                                          std::shared_ptr<NSError>* error = nullptr,
                                                          Strategy strategy = Strategy::automatic);
    // The same in an open folder; the file stays in that very folder whatever happens to its path.
    static std::unique_ptr<UnnamedFile> createInFolder(const FolderHandle& folder,
                                                       std::shared_ptr<NSError>* error = nullptr,
                                                       Strategy strategy = Strategy::automatic);

    // Writes the contents of `source` (a file URL; symbolic links followed; it must be a regular file) and
    // takes over its permission bits, which synchronize applies last so that a read-only source's mode
    // does not forbid setting attributes first. copy_file_range first (a reflink where the filesystem offers one);
    // across filesystems, or where that call is unavailable, a read/write loop with one buffer.
    bool copyContentsFromURL(const NSURL& source, std::shared_ptr<NSError>* error = nullptr);
    // Same keys as NSFileManager::setAttributes.
    bool setAttributes(const NSDictionary& attributes, std::shared_ptr<NSError>* error = nullptr);
    // Applies the permission bits taken from the source, then flushes contents and attributes to the disk.
    bool synchronize(std::shared_ptr<NSError>* error = nullptr);
    // Gives the file the name `name` in its folder unless something already has that name
    // (nameTaken; the file stays unnamed), then flushes the folder. A failed folder flush takes the
    // name back and reports failed. `name` must be one path component.
    PublishResult publishAs(const std::string& name, std::shared_ptr<NSError>* error = nullptr);

    // Removes what writers killed mid-write left in `folder` (marked hidden items no one holds locked).
    static void sweepLeftovers(const FolderHandle& folder);

    bool isHiddenName() const { return !hiddenName_.empty(); }

    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
    ~UnnamedFile();

private:
    UnnamedFile(std::string folderPath, FileDescriptor folder, FileDescriptor file, std::string hiddenName);
    static Result<std::unique_ptr<UnnamedFile>> create(std::string folderPath, FileDescriptor folder,
                                                       Strategy strategy);

    std::string folderPath_;
    FileDescriptor folder_;
    FileDescriptor file_;
    std::string hiddenName_; // empty for an O_TMPFILE file
    bool published_ = false;
    std::optional<unsigned> pendingMode_;
};

} // namespace vistello
