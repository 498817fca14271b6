#pragma once

#include "Foundation/NSDate.hpp"
#include "Photos/PHObject.hpp"
#include "Photos/PhotosTypes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PHAssetCollection;
class PHFetchOptions;
template <class T> class PHFetchResult;

// One picture or video of the library, as of the library version it was fetched from. Immutable.
// Subclass and override the getters for a scripted double, or build one from a Record.
class PHAsset : public PHObject {
public:
    struct Record {
        std::string localIdentifier;
        PHAssetMediaType mediaType = PHAssetMediaType::unknown;
        PHAssetMediaSubtype mediaSubtypes = PHAssetMediaSubtype::none;
        std::int64_t pixelWidth = 0; // after orientation
        std::int64_t pixelHeight = 0;
        double duration = 0; // seconds; 0 for pictures
        std::optional<NSDate> creationDate;
        std::optional<NSDate> modificationDate;
        bool favorite = false;
        std::string originalPath;     // the original file inside the library folder
        std::string originalFilename; // the file's name when it was added (empty when not known)

        bool operator==(const Record&) const = default;
    };

    PHAsset() = default;
    explicit PHAsset(Record record) : record_(std::move(record)) {}

    std::string localIdentifier() const override { return record_.localIdentifier; }
    virtual PHAssetMediaType mediaType() const { return record_.mediaType; }
    virtual PHAssetMediaSubtype mediaSubtypes() const { return record_.mediaSubtypes; }
    virtual std::int64_t pixelWidth() const { return record_.pixelWidth; }
    virtual std::int64_t pixelHeight() const { return record_.pixelHeight; }
    virtual double duration() const { return record_.duration; }
    virtual std::optional<NSDate> creationDate() const { return record_.creationDate; }
    virtual std::optional<NSDate> modificationDate() const { return record_.modificationDate; }
    virtual bool isFavorite() const { return record_.favorite; }
    virtual std::string originalPath() const { return record_.originalPath; }
    virtual std::string originalFilename() const { return record_.originalFilename; }

    const Record& record() const { return record_; }
    std::string className() const override { return "PHAsset"; }

    // The assets of a collection, in the collection's order (user albums: the album's order; smart
    // albums: creation date, then the order added). Goes through the installed PHPlatform.
    static std::shared_ptr<PHFetchResult<PHAsset>>
    fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                 const std::shared_ptr<PHFetchOptions>& options);

private:
    Record record_;
};
