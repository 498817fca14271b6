#pragma once

#include "Photos/PhotosTypes.hpp"

#include <functional>
#include <memory>

class PHAsset;
class PHAssetCollection;
class PHFetchOptions;
class PHPhotoLibrary;
template <class T> class PHFetchResult;

// The backend behind the photo library's class-level operations. The default one serves the store-backed
// library in PHPhotoLibrary::defaultLibraryPath() (opened, and created if missing, on first use; when it
// cannot be opened the library is empty and the status is denied). Tests install a scripted double.
class PHPlatform {
public:
    virtual ~PHPlatform() = default;

    virtual PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel level) = 0;
    virtual void requestAuthorizationForAccessLevel(PHAccessLevel level,
                                                    std::function<void(PHAuthorizationStatus)> handler) = 0;
    virtual std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary() = 0;
    virtual std::shared_ptr<PHFetchResult<PHAssetCollection>>
    fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                  const std::shared_ptr<PHFetchOptions>& options) = 0;
    virtual std::shared_ptr<PHFetchResult<PHAsset>>
    fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                 const std::shared_ptr<PHFetchOptions>& options) = 0;

    // Installs `platform` (null restores the default) and returns the one it replaces. Thread-safe.
    static std::shared_ptr<PHPlatform> install(std::shared_ptr<PHPlatform> platform);
    // The installed backend (the default one, created on first use, when none was installed).
    static std::shared_ptr<PHPlatform> current();
    // A backend serving the given library (for hosts that pick their library themselves).
    static std::shared_ptr<PHPlatform> forLibrary(std::shared_ptr<PHPhotoLibrary> library);
};
