/*
 * Static collection fetches pass type, subtype and options unchanged to the platform current at
 * the time of the call; nothing is cached here.
 */
#include "Photos/PHAssetCollection.hpp"

#include "Photos/PHFetchResult.hpp"
#include "Photos/PHPlatform.hpp"

std::shared_ptr<PHFetchResult<PHAssetCollection>>
PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                                 const std::shared_ptr<PHFetchOptions>& options)
{
    return PHPlatform::current()->fetchAssetCollectionsWithType(type, subtype, options);
}
