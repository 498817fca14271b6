#pragma once

#include "Photos/PhotosTypes.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What a store-backed fetch asked for, kept by its fetch result so that a later change can run the same
// fetch on the new library version and describe the difference. Doubles leave it empty.
struct PHFetchQuery {
    enum class Kind { none, collections, assetsInCollection, allAssets };

    Kind kind = Kind::none;
    PHAssetCollectionType collectionType = PHAssetCollectionType::album;
    PHAssetCollectionSubtype collectionSubtype = PHAssetCollectionSubtype::any;
    std::string collectionIdentifier;                   // assetsInCollection
    std::vector<std::pair<std::string, bool>> sortKeys; // key, ascending

    bool operator==(const PHFetchQuery&) const = default;
};
