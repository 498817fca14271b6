#pragma once

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FolderHandle.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/PropertyList.hpp"
#include "Foundation/UnnamedFile.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vistello {

// A copy of a folder built inside a folder under a hidden name (".unnamed-<random>", flocked by its
// builder like UnnamedFile's hidden names, so a later sweep removes only what a dead builder left), every
// file and folder in it flushed, then published whole under its name with renameat2(RENAME_NOREPLACE)
// and the parent flushed: an import cut off at any point leaves nothing under the final name.
//
// What is copied: regular files and folders, each entry opened relative to its folder and never through a
// link, each folder entered once (by device and inode); a symbolic link that leads to a file or folder
// inside the shared folder is made again as a relative link with the same meaning, so the copy has the
// source's shape and size; a link that leads outside or nowhere is skipped and counted; devices, FIFOs
// and sockets are skipped. A shared folder that holds the destination or lies inside it is refused.
// Dropping an unpublished UnnamedFolder removes its tree.
// One thread uses one UnnamedFolder.
class UnnamedFolder {
public:
    static std::unique_ptr<UnnamedFolder> createInFolder(const FolderHandle& parent,
                                                         std::shared_ptr<NSError>* error = nullptr);

    // False (and `error` set) when the folder at `source` holds `destination` or lies inside it, so that
    // such a share is refused before anything is written.
    static bool checkCanHoldCopyOf(const FolderHandle& destination, const NSURL& source,
                                   std::shared_ptr<NSError>* error = nullptr);

    // Copies the folder at `source` (a file URL; a link to a folder is followed) into this one.
    bool copyContentsFromURL(const NSURL& source, std::shared_ptr<NSError>* error = nullptr);
    // Same keys as NSFileManager::setAttributes, applied to the top folder.
    bool setAttributes(const NSDictionary& attributes, std::shared_ptr<NSError>* error = nullptr);
    // Applies the top folder's permission bits taken from the source (last, as for files) and flushes it.
    bool synchronize(std::shared_ptr<NSError>* error = nullptr);
    UnnamedFile::PublishResult publishAs(const std::string& name, std::shared_ptr<NSError>* error = nullptr);
    // Links in the source skipped by the last copy because they lead outside it or nowhere.
    unsigned skippedLinks() const { return skippedLinks_; }

    UnnamedFolder(const UnnamedFolder&) = delete;
    UnnamedFolder& operator=(const UnnamedFolder&) = delete;
    ~UnnamedFolder();

private:
    UnnamedFolder(std::string parentPath, FileDescriptor parent, FileDescriptor folder, std::string hiddenName);

    std::string parentPath_;
    FileDescriptor parent_;
    FileDescriptor folder_;
    std::string hiddenName_;
    bool published_ = false;
    std::optional<unsigned> pendingMode_;
    unsigned skippedLinks_ = 0;
};

} // namespace vistello
