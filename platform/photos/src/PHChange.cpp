/*
 * Change details are null for both kinds of fetch result, whatever is passed, so callers must test
 * the pointer before use.
 */
#include "Photos/PHChange.hpp"

#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"

std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>
PHChange::changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAsset>>&)
{
    return nullptr;
}

std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>
PHChange::changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAssetCollection>>&)
{
    return nullptr;
}
