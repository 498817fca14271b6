/*
 * Static asset fetches hand their collection and options unchanged to whichever platform is
 * current, so installing another platform redirects every later call.
 */
#include "Photos/PHAsset.hpp"

#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHFetchResult.hpp"
#include "Photos/PHPlatform.hpp"

std::shared_ptr<PHFetchResult<PHAsset>>
PHAsset::fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                      const std::shared_ptr<PHFetchOptions>& options)
{
    return PHPlatform::current()->fetchAssetsInAssetCollection(collection, options);
}
