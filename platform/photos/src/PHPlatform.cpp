/*
 * Holds the process-wide platform that the static Photos calls are sent to, and supplies the
 * default one, which forwards to a single library. The slot starts empty and is filled by
 * install() or, failing that, by the first current(). Both reach it through the same lock.
 */
#include "Photos/PHPlatform.hpp"

#include "Foundation/Mutex.hpp"
#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHFetchResult.hpp"
#include "Photos/PHPhotoLibrary.hpp"

#include <utility>

using vistello::Guarded;

namespace {

// Serves one library; a missing library (the store could not be opened) is an empty one without access.
class LibraryPlatform final : public PHPlatform {
public:
    // usable_ is declared before library_ and so is initialized first, while the argument still
    // holds its pointer. Swapping the members would make it test a pointer already moved away.
    explicit LibraryPlatform(std::shared_ptr<PHPhotoLibrary> library)
        : usable_(library != nullptr), library_(library ? std::move(library) : std::make_shared<PHPhotoLibrary>())
    {
    }

    PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel) override
    {
        if (!usable_) {
            return PHAuthorizationStatus::denied;
        }
        return library_->authorizationStatusForApplication(PHPhotoLibrary::applicationIdentifier());
    }
    void requestAuthorizationForAccessLevel(PHAccessLevel, std::function<void(PHAuthorizationStatus)> handler) override
    {
        library_->requestAuthorizationForApplication(PHPhotoLibrary::applicationIdentifier(), std::move(handler));
    }
    std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary() override { return library_; }
    std::shared_ptr<PHFetchResult<PHAssetCollection>>
    fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                  const std::shared_ptr<PHFetchOptions>& options) override
    {
        return library_->fetchAssetCollections(type, subtype, options);
    }
    std::shared_ptr<PHFetchResult<PHAsset>>
    fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                 const std::shared_ptr<PHFetchOptions>& options) override
    {
        return library_->fetchAssetsInAssetCollection(collection, options);
    }

private:
    bool usable_;
    std::shared_ptr<PHPhotoLibrary> library_;
};

Guarded<std::shared_ptr<PHPlatform>>& installed()
{
    static Guarded<std::shared_ptr<PHPlatform>> p;
    return p;
}

// The error is dropped: a failed open gives a null library, which forLibrary() turns into an empty
// one with access denied.
std::shared_ptr<PHPlatform> makeDefault()
{
    std::shared_ptr<NSError> error;
    return PHPlatform::forLibrary(PHPhotoLibrary::openLibraryAtPath(PHPhotoLibrary::defaultLibraryPath(), true, error));
}

} // namespace

// Returns the platform that was installed before, or null, so a caller can put it back later.
// Installing null makes the next current() build the default.
std::shared_ptr<PHPlatform> PHPlatform::install(std::shared_ptr<PHPlatform> platform)
{
    return std::exchange(*installed().lock(), std::move(platform));
}

std::shared_ptr<PHPlatform> PHPlatform::current()
{
    // The lock is held while the default is built, so two threads cannot both open the library.
    // Nothing reached from makeDefault() may call current(), because the slot is still empty then.
    auto platform = installed().lock();
    if (!*platform) {
        *platform = makeDefault();
    }
    // The caller gets its own shared pointer, so its platform outlives a later install().
    return *platform;
}

std::shared_ptr<PHPlatform> PHPlatform::forLibrary(std::shared_ptr<PHPhotoLibrary> library)
{
    return std::make_shared<LibraryPlatform>(std::move(library));
}
