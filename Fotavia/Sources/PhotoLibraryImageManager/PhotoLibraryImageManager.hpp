#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Asset.hpp"
#include "Fotavia/PhotoLibraryImageManager/ImageResult.hpp"
#include "Fotavia/PhotoLibraryImageManager/ResultUserInfo.hpp"
#include "Photos/PHCachingImageManager.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace Fotavia {

// Images for assets of either origin through one interface. Library assets go to the platform's
// caching image manager (deliveries on its threads, possibly more than once per request); file-described
// assets are loaded on the calling thread, their one delivery made before requestImage returns.
// Every delivery comes with the parsed result dictionary.
//
// The two class-level members (defaultImageRequestOption, defaultImageContentMode) are virtual
// members here, so a subclass overrides them like the other six operations; a host reads them
// through shared() or any instance.
class FOTAVIA_EXPORT PhotoLibraryImageManager : public PHCachingImageManager {
public:
    using ResultHandler = std::function<void(const ImageResult&, const Fotavia::PHImageManager::ResultUserInfo&)>;

    PhotoLibraryImageManager() = default;

    // Made on first use, once, whatever the number of threads asking. Reading and replacing are
    // serialised, so a replacement racing a read is safe; the old instance goes with its last user.
    static std::shared_ptr<PhotoLibraryImageManager> shared();
    static void setShared(std::shared_ptr<PhotoLibraryImageManager> manager);

    // A new object on every call: network access allowed, current version, the rest default.
    virtual std::shared_ptr<PHImageRequestOptions> defaultImageRequestOption() const;
    // Aspect fill.
    virtual PHImageContentMode defaultImageContentMode() const;

    // For a described asset: loaded with the target's larger side (truncated) as its largest
    // dimension, or at full size for PHImageManagerMaximumSize; a larger side that is not finite or
    // lies outside the signed 64-bit range fails with the unknown error, like an image that does not
    // load. Returns 0 then. For a library asset: the platform's request, its identifier returned.
    virtual PHImageRequestID requestImage(const Asset& asset, CGSize targetSize, PHImageContentMode contentMode,
                                          const std::shared_ptr<PHImageRequestOptions>& options,
                                          ResultHandler resultHandler);
    virtual PHImageRequestID requestImage(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                          PHImageContentMode contentMode,
                                          const std::shared_ptr<PHImageRequestOptions>& options,
                                          ResultHandler resultHandler);
    // Only library assets reach the platform (in order; the call is made even with none).
    virtual void startCachingImages(const std::vector<Asset>& assets, CGSize targetSize, PHImageContentMode contentMode,
                                    const std::shared_ptr<PHImageRequestOptions>& options);
    virtual void startCachingImages(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                    PHImageContentMode contentMode,
                                    const std::shared_ptr<PHImageRequestOptions>& options);
    virtual void stopCachingImages(const std::vector<Asset>& assets, CGSize targetSize, PHImageContentMode contentMode,
                                   const std::shared_ptr<PHImageRequestOptions>& options);
    virtual void stopCachingImages(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                   PHImageContentMode contentMode,
                                   const std::shared_ptr<PHImageRequestOptions>& options);

    std::string className() const override { return "PhotoLibraryImageManager"; }
};

} // namespace Fotavia
