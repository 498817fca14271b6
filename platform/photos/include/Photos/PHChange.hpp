#pragma once

#include "Foundation/NSObject.hpp"
#include "Photos/PHFetchResultChangeDetails.hpp"

#include <memory>

class PHAsset;
class PHAssetCollection;

// One committed library change (one library version), as handed to change observers. Asking for the
// details of a fetch result runs that result's fetch on this change's version and compares; the answer is
// null when nothing in the result differs, and asking twice about the same fetch result gives the same
// details object. The base class knows of no change (answers null): a double overrides both overloads.
class PHChange : public NSObject {
public:
    virtual std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>
    changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult);
    virtual std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>
    changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAssetCollection>>& fetchResult);

    std::string className() const override { return "PHChange"; }
};
