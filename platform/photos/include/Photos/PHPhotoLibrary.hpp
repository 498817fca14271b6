#pragma once

#include "Foundation/NSError.hpp"
#include "Foundation/NSObject.hpp"
#include "Photos/PHChangeRequest.hpp"
#include "Photos/PhotosTypes.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PHAsset;
class PHAssetCollection;
class PHFetchOptions;
class PHPhotoLibraryChangeObserver;
template <class T> class PHFetchResult;

// The photo library. The class-level operations go through the installed PHPlatform (see PHPlatform.hpp),
// so tests can replace the whole library with a scripted double.
//
// The store-backed library (openLibraryAtPath) keeps a SQLite database and the originals in a folder.
// Observers are held weakly (see PHPhotoLibraryChangeObserver). A change committed in this process reaches
// every observer once, on the library's delivery thread, in commit order; a change committed by another
// process is noticed by a watcher thread within about 200 ms.
//
// Authorisation is kept per application identifier. The identifier is the one set with
// setApplicationIdentifier, else the environment variable PHOTO_LIBRARY_APP_ID, else the name of the
// running executable. Both access levels share one decision.
class PHPhotoLibrary : public NSObject {
public:
    // --- class-level operations (through the installed PHPlatform) ---
    // Read without asking anybody.
    static PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel level);
    // Asks the person when the status is not determined; the handler runs once, on a background thread.
    static void requestAuthorizationForAccessLevel(PHAccessLevel level,
                                                   std::function<void(PHAuthorizationStatus)> handler);
    static std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary();

    static void setApplicationIdentifier(std::string identifier);
    static std::string applicationIdentifier();

    // Library folder: $PHOTO_LIBRARY, else ${XDG_DATA_HOME:-$HOME/.local/share}/photo-library.
    static std::string defaultLibraryPath();
    // Opens (creating when `create`) the store-backed library in `path`. Null with `error` set when the
    // folder or its database cannot be used (missing without `create`, unreadable, corrupt, newer schema).
    static std::shared_ptr<PHPhotoLibrary> openLibraryAtPath(const std::string& path, bool create,
                                                             std::shared_ptr<NSError>& error);

    // --- instance operations ---
    // Observers are held weakly; registering the same one again keeps one registration.
    virtual void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer);
    // By address, so an observer can unregister from its destructor. Unknown observers are ignored.
    virtual void unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer);

    // Runs `changes` with a request and commits its edits as one change. Null on success; the first
    // error otherwise (nothing committed). The change is delivered to observers after the commit.
    virtual std::shared_ptr<NSError> performChangesAndWait(const std::function<void(PHChangeRequest&)>& changes);

    virtual PHAuthorizationStatus authorizationStatusForApplication(const std::string& applicationIdentifier);
    virtual void requestAuthorizationForApplication(const std::string& applicationIdentifier,
                                                    std::function<void(PHAuthorizationStatus)> handler);
    // Every recorded decision, by application identifier.
    virtual std::map<std::string, PHAuthorizationStatus> authorizationRecords();

    virtual std::shared_ptr<PHFetchResult<PHAssetCollection>>
    fetchAssetCollections(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                          const std::shared_ptr<PHFetchOptions>& options);
    virtual std::shared_ptr<PHFetchResult<PHAsset>>
    fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                 const std::shared_ptr<PHFetchOptions>& options);
    // Every asset, oldest first (creation date, then identifier).
    virtual std::shared_ptr<PHFetchResult<PHAsset>> fetchAllAssets();
    // The assets whose local identifier starts with `prefix`, ignoring ASCII case, in identifier order (a
    // lookup for tools that take identifiers typed by people; the store answers it from its index).
    virtual std::vector<std::shared_ptr<PHAsset>> assetsWithLocalIdentifierPrefix(const std::string& prefix);

    // The assets in Recently Deleted, most recently deleted first (none for a library with no store). Hosts
    // see them in no fetch; tools list them to restore or purge them.
    struct DeletedAsset {
        std::string localIdentifier;
        std::string originalFilename; // empty when not known
        std::string originalPath;     // empty when the store names a path outside the library
        PHAssetMediaType mediaType = PHAssetMediaType::unknown;
        double deletionDate = 0; // seconds since 2001-01-01 UTC, as NSDate counts
    };
    virtual std::vector<DeletedAsset> recentlyDeletedAssets();

    // The current library version (0 for a library with no store).
    virtual std::uint64_t libraryVersion();
    // Folder of the store-backed library; empty for others.
    virtual std::string libraryPath() const;

    std::string className() const override { return "PHPhotoLibrary"; }
};
