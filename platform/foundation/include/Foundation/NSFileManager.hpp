#pragma once

#include "Foundation/FolderHandle.hpp"
#include "Foundation/NSError.hpp"
#include "Foundation/NSObject.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/PropertyList.hpp"
#include "Foundation/UnnamedFile.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// File attribute keys (values in an NSDictionary).
inline constexpr const char* NSFileCreationDate = "NSFileCreationDate";         // NSDate
inline constexpr const char* NSFileModificationDate = "NSFileModificationDate"; // NSDate
inline constexpr const char* NSFilePosixPermissions = "NSFilePosixPermissions"; // integer, 0 to 07777
inline constexpr const char* NSFileSize = "NSFileSize";                         // integer (read only)
inline constexpr const char* NSFileType = "NSFileType";                         // text (read only)
inline constexpr const char* NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* NSFileTypeUnknown = "NSFileTypeUnknown";

// File operations on the real file system. Stateless: any thread may call any operation at any time.
// Failures answer false (or none) and, when asked, an NSError in NSPOSIXErrorDomain whose code is the
// errno value and whose user info names the path.
//
// Creation dates are kept in the extended attribute "user.creation_date" (seconds since 1970, as
// decimal text); where a file has none, its birth time from statx stands in.
//
// Application-group containers live at ${XDG_DATA_HOME:-$HOME/.local/share}/app-groups/<identifier>/
// (mode 0700, created on first use). One is handed out only for an identifier listed in the main
// bundle's Entitlements.plist under "application-groups" that is also one safe path component, and only
// when neither "app-groups" nor the container is a symbolic link.
class NSFileManager final : public NSObject {
public:
    static std::shared_ptr<NSFileManager> defaultManager();

    std::shared_ptr<NSURL> containerURLForSecurityApplicationGroupIdentifier(const std::string& identifier) const;
    // The folder `components` inside that container (the container itself when empty), every missing
    // folder made on the way, opened without following a link anywhere below the data folder (see
    // FolderHandle), for work that must stay inside the container.
    std::unique_ptr<vistello::FolderHandle>
    openFolderInApplicationGroupContainer(const std::string& identifier, const std::vector<std::string>& components,
                                          std::shared_ptr<NSError>* error = nullptr) const;

    // Whether anything exists at `path`, symbolic links followed (a dangling link does not count).
    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool& isDirectory) const;

    // With intermediate directories an existing folder is success; without, anything existing is an
    // error. `attributes` (may be empty) are applied to the new folder.
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                               const NSDictionary& attributes = {}, std::shared_ptr<NSError>* error = nullptr) const;

    // Copies a file (copy_file_range; permission bits kept), a folder (recursively) or a symbolic link (as
    // a link) to `destination`, which must not exist. A failed copy removes what it had created. Both
    // must be file URLs (EPROTONOSUPPORT otherwise).
    bool copyItemAtURL(const NSURL& source, const NSURL& destination, std::shared_ptr<NSError>* error = nullptr) const;

    // Keys: NSFileCreationDate, NSFileModificationDate, NSFilePosixPermissions. Any other key fails the
    // call before anything is changed. Symbolic links are followed.
    bool setAttributes(const NSDictionary& attributes, const std::string& path,
                       std::shared_ptr<NSError>* error = nullptr) const;
    // NSFileType, NSFileSize, NSFilePosixPermissions, NSFileModificationDate and, when known,
    // NSFileCreationDate, of the item itself (a final symbolic link is not followed).
    std::optional<NSDictionary> attributesOfItemAtPath(const std::string& path,
                                                       std::shared_ptr<NSError>* error = nullptr) const;

    // Removes a file, link or folder with everything in it; fails when nothing is there.
    bool removeItemAtURL(const NSURL& url, std::shared_ptr<NSError>* error = nullptr) const;

    // $TMPDIR, else /tmp.
    std::shared_ptr<NSURL> temporaryDirectory() const;

    // A file to be written in `folder` and published under a name later (see UnnamedFile).
    std::unique_ptr<vistello::UnnamedFile> createUnnamedFileInDirectoryAtURL(
        const NSURL& folder, std::shared_ptr<NSError>* error = nullptr,
        vistello::UnnamedFile::Strategy strategy = vistello::UnnamedFile::Strategy::automatic) const;

    std::unique_ptr<vistello::UnnamedFile> createUnnamedFileInFolder(
        const vistello::FolderHandle& folder, std::shared_ptr<NSError>* error = nullptr,
        vistello::UnnamedFile::Strategy strategy = vistello::UnnamedFile::Strategy::automatic) const;

    std::string className() const override { return "NSFileManager"; }
};
