#pragma once

#include "Photos/PHImageManager.hpp"

#include <cstddef>
#include <memory>
#include <vector>

// An image manager with a memory cache. Every final image it decodes is kept, and startCaching
// decodes ahead; stopCaching drops what it names. The cache holds at most `cacheCostLimit` bytes of
// pixels, dropping the least recently used first; an image larger than a tenth of the limit is
// delivered but not kept. Each manager has its own cache.
class PHCachingImageManager : public PHImageManager {
public:
    static constexpr std::size_t kDefaultCacheCostLimit = 256u << 20;

    virtual void startCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                             PHImageContentMode contentMode,
                                             const std::shared_ptr<PHImageRequestOptions>& options);
    virtual void stopCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                            PHImageContentMode contentMode,
                                            const std::shared_ptr<PHImageRequestOptions>& options);
    void stopCachingImagesForAllAssets();

    std::size_t cacheCostLimit() const;
    // Shrinks the cache at once when it holds more.
    void setCacheCostLimit(std::size_t bytes);
    // Bytes of pixels held now.
    std::size_t cachedCost() const;

    std::string className() const override { return "PHCachingImageManager"; }
};
