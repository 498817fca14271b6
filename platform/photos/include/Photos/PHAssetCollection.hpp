#pragma once

#include "Photos/PHObject.hpp"
#include "Photos/PhotosTypes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PHFetchOptions;
template <class T> class PHFetchResult;

// A user album or a smart album, as of the library version it was fetched from. Immutable.
class PHAssetCollection : public PHObject {
public:
    struct Record {
        std::string localIdentifier;
        std::optional<std::string> localizedTitle;
        PHAssetCollectionType type = PHAssetCollectionType::album;
        PHAssetCollectionSubtype subtype = PHAssetCollectionSubtype::albumRegular;
        bool operator==(const Record&) const = default;
    };

    PHAssetCollection() = default;
    explicit PHAssetCollection(Record record) : record_(std::move(record)) {}

    std::string localIdentifier() const override { return record_.localIdentifier; }
    virtual std::optional<std::string> localizedTitle() const { return record_.localizedTitle; }
    virtual PHAssetCollectionType assetCollectionType() const { return record_.type; }
    virtual PHAssetCollectionSubtype assetCollectionSubtype() const { return record_.subtype; }

    const Record& record() const { return record_; }
    std::string className() const override { return "PHAssetCollection"; }

    // Collections of a type and subtype (PHAssetCollectionSubtype::any matches every subtype of the type).
    // Smart albums come in the fixed order of their subtype codes, user albums in creation order unless
    // the options sort them. Goes through the installed PHPlatform.
    static std::shared_ptr<PHFetchResult<PHAssetCollection>>
    fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                  const std::shared_ptr<PHFetchOptions>& options);

private:
    Record record_;
};
