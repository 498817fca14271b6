/*
 * Turns each image request into calls of one handler that takes an ImageResult and its parsed
 * details. A request for an Asset branches on the asset's source: a library asset goes on to the
 * PHAsset overload, whose adapter translates the platform's callback, while other data is decoded
 * on the spot and reported with details filled in by hand. The caching calls reduce a mixed list
 * to its library assets before passing it to the base class. The process-wide instance sits in a
 * locked slot that is filled on demand and can be replaced.
 */
#include "Fotavia/PhotoLibraryImageManager/PhotoLibraryImageManager.hpp"

#include "Foundation/Mutex.hpp"

#include <cmath>
#include <optional>
#include <utility>

using vistello::Guarded;

namespace Fotavia {

namespace {

using ResultUserInfo = PHImageManager::ResultUserInfo;

// A function-local static is initialised on first call and, by the language's rule, only once even
// when threads race, so the slot is ready however early shared() is called.
Guarded<std::shared_ptr<PhotoLibraryImageManager>>& sharedSlot()
{
    static Guarded<std::shared_ptr<PhotoLibraryImageManager>> slot;
    return slot;
}

// Keeps the order and any duplicates of the input; a list without library assets gives an empty
// vector.
std::vector<std::shared_ptr<PHAsset>> libraryAssets(const std::vector<Asset>& assets)
{
    std::vector<std::shared_ptr<PHAsset>> kept;
    for (const auto& asset : assets) {
        if (const auto* photokit = std::get_if<Asset::photokit>(&asset.source())) {
            kept.push_back(photokit->asset);
        }
    }
    return kept;
}

// The larger side as a whole number of pixels; none for a side with no such number.
std::optional<std::int64_t> largestDimension(CGSize size)
{
    const double side = size.width <= size.height ? size.height : size.width;
    // 2^63 is exactly representable; everything below it (and at or above -2^63) truncates safely.
    constexpr double kLimit = 9223372036854775808.0;
    // Converting a double outside the target's range to an integer is undefined behaviour, so this
    // test must come before the cast. A size of 300.7 by 200 passes and yields 300.
    if (!std::isfinite(side) || side >= kLimit || side < -kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(side);
}

// Reports a failure on the calling thread. The result and the details carry the same shared error
// object, the request identifier is 0, and the three flags stay absent rather than false.
void deliverUnknownError(const PhotoLibraryImageManager::ResultHandler& handler)
{
    ResultUserInfo info;
    info.requestId = 0;
    info.error = ResultUserInfo::unknownError();
    handler(ImageResult(ImageResult::failure{ResultUserInfo::unknownError()}), info);
}

} // namespace

std::shared_ptr<PhotoLibraryImageManager> PhotoLibraryImageManager::shared()
{
    // The guard is held across the test, the creation and the copy into the return value, so two
    // first callers cannot each make a manager and a concurrent setShared cannot change the slot
    // midway.
    auto slot = sharedSlot().lock();
    if (!*slot) {
        *slot = std::make_shared<PhotoLibraryImageManager>();
    }
    return *slot;
}

// Passing null empties the slot, and the next call to shared() then creates a new default manager.
void PhotoLibraryImageManager::setShared(std::shared_ptr<PhotoLibraryImageManager> manager)
{
    // The old manager is released after the lock: its destruction may call back into this class.
    std::shared_ptr<PhotoLibraryImageManager> old = std::exchange(*sharedSlot().lock(), std::move(manager));
}

std::shared_ptr<PHImageRequestOptions> PhotoLibraryImageManager::defaultImageRequestOption() const
{
    auto options = std::make_shared<PHImageRequestOptions>();
    options->setNetworkAccessAllowed(true);
    options->setVersion(PHImageRequestOptionsVersion::current);
    return options;
}

PHImageContentMode PhotoLibraryImageManager::defaultImageContentMode() const
{
    return PHImageContentMode::aspectFill;
}

PHImageRequestID PhotoLibraryImageManager::requestImage(const Asset& asset, CGSize targetSize,
                                                        PHImageContentMode contentMode,
                                                        const std::shared_ptr<PHImageRequestOptions>& options,
                                                        ResultHandler resultHandler)
{
    if (const auto* photokit = std::get_if<Asset::photokit>(&asset.source())) {
        // The qualified name switches off virtual dispatch: a subclass that overrides only the
        // PHAsset overload does not see requests that arrive here as an Asset.
        return PhotoLibraryImageManager::requestImage(photokit->asset, targetSize, contentMode, options,
                                                      std::move(resultHandler));
    }
    // From here on contentMode and options play no part. std::get throws std::bad_variant_access
    // if the source holds neither alternative.
    const auto& data = std::get<Asset::other>(asset.source()).data;
    std::optional<std::int64_t> maxDimension;
    // The maximum size leaves maxDimension empty, which asks for no limit. Any other target must
    // give a usable number: 200 by 300.9 asks for at most 300, while an infinite larger side ends
    // in the unknown error before any loading.
    if (!(targetSize == PHImageManagerMaximumSize)) {
        maxDimension = largestDimension(targetSize);
        if (!maxDimension) {
            deliverUnknownError(resultHandler);
            return 0;
        }
    }
    if (auto image = data.image(maxDimension)) {
        ResultUserInfo info;
        // These flags are set to false, not left absent, so a handler can tell that the image is
        // final and was not cancelled.
        info.resultWasInCloudErrorFlag = false;
        info.resultIsDegraded = false;
        info.requestId = 0;
        info.requestWasCancelled = false;
        resultHandler(ImageResult(ImageResult::success{std::move(image)}), info);
    } else {
        deliverUnknownError(resultHandler);
    }
    return 0;
}

PHImageRequestID PhotoLibraryImageManager::requestImage(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                        PHImageContentMode contentMode,
                                                        const std::shared_ptr<PHImageRequestOptions>& options,
                                                        ResultHandler resultHandler)
{
    // The adapter owns the handler and captures nothing of the manager, so a late delivery does
    // not depend on this object being alive. It calls the handler without moving from it, because
    // it may run more than once.
    auto adapter = [handler = std::move(resultHandler)](std::shared_ptr<UIImage> image,
                                                        std::optional<PHImageResultInfo> userInfo) {
        // A delivery without a dictionary is parsed as an empty one, leaving every field absent.
        const ResultUserInfo info(userInfo.value_or(PHImageResultInfo{}));
        // The image decides the outcome: with an image present the result is a success even if the
        // details also carry an error.
        if (image) {
            handler(ImageResult(ImageResult::success{std::move(image)}), info);
        } else {
            // The fallback error goes into the result only; info.error stays null, which shows
            // that the platform supplied none.
            handler(ImageResult(ImageResult::failure{info.error ? info.error : ResultUserInfo::unknownError()}), info);
        }
    };
    return PHCachingImageManager::requestImageForAsset(asset, targetSize, contentMode, options, std::move(adapter));
}

void PhotoLibraryImageManager::startCachingImages(const std::vector<Asset>& assets, CGSize targetSize,
                                                  PHImageContentMode contentMode,
                                                  const std::shared_ptr<PHImageRequestOptions>& options)
{
    // stopCachingImages filters its list the same way, so equal arguments to both name the same
    // library assets to the platform.
    PHCachingImageManager::startCachingImagesForAssets(libraryAssets(assets), targetSize, contentMode, options);
}

void PhotoLibraryImageManager::startCachingImages(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                                  CGSize targetSize, PHImageContentMode contentMode,
                                                  const std::shared_ptr<PHImageRequestOptions>& options)
{
    PHCachingImageManager::startCachingImagesForAssets(assets, targetSize, contentMode, options);
}

void PhotoLibraryImageManager::stopCachingImages(const std::vector<Asset>& assets, CGSize targetSize,
                                                 PHImageContentMode contentMode,
                                                 const std::shared_ptr<PHImageRequestOptions>& options)
{
    PHCachingImageManager::stopCachingImagesForAssets(libraryAssets(assets), targetSize, contentMode, options);
}

void PhotoLibraryImageManager::stopCachingImages(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                                 PHImageContentMode contentMode,
                                                 const std::shared_ptr<PHImageRequestOptions>& options)
{
    PHCachingImageManager::stopCachingImagesForAssets(assets, targetSize, contentMode, options);
}

} // namespace Fotavia
