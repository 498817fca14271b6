/*
 * Turns the image manager's public calls into calls on one shared ImageRequestEngine, created with
 * the manager. Image requests and cancellations go through the base class, while the caching
 * subclass reaches the same engine for preheating and cost limits. Both therefore work on one
 * engine per manager, and separate managers each get their own.
 */
#include "Photos/PHImageManager.hpp"

#include "ImageRequestEngine.hpp"
#include "Photos/PHCachingImageManager.hpp"

using vistello::ImageRequestEngine;

PHImageManager::PHImageManager() : engine_(std::make_shared<ImageRequestEngine>()) {}

PHImageManager::~PHImageManager() = default;

// The returned ID comes from this manager's engine, so it has to be cancelled through the same
// manager. The handler is moved on and not kept here.
PHImageRequestID PHImageManager::requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                      PHImageContentMode contentMode,
                                                      const std::shared_ptr<PHImageRequestOptions>& options,
                                                      PHImageResultHandler resultHandler)
{
    return engine_->request(asset, targetSize, contentMode, options, std::move(resultHandler));
}

void PHImageManager::cancelImageRequest(PHImageRequestID requestID)
{
    engine_->cancel(requestID);
}

// The request options are ignored: assets, size and content mode are all the engine learns.
void PHCachingImageManager::startCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                                        CGSize targetSize, PHImageContentMode contentMode,
                                                        const std::shared_ptr<PHImageRequestOptions>&)
{
    engine()->startCaching(assets, targetSize, contentMode);
}

// Options are dropped here as in the start call, so they cannot narrow what is stopped.
void PHCachingImageManager::stopCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets,
                                                       CGSize targetSize, PHImageContentMode contentMode,
                                                       const std::shared_ptr<PHImageRequestOptions>&)
{
    engine()->stopCaching(assets, targetSize, contentMode);
}

void PHCachingImageManager::stopCachingImagesForAllAssets()
{
    engine()->stopCachingAll();
}

std::size_t PHCachingImageManager::cacheCostLimit() const
{
    return engine()->costLimit();
}

void PHCachingImageManager::setCacheCostLimit(std::size_t bytes)
{
    engine()->setCostLimit(bytes);
}

std::size_t PHCachingImageManager::cachedCost() const
{
    return engine()->cachedCost();
}
