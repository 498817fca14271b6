#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Foundation/CGGeometry.hpp"
#include "Foundation/NSDate.hpp"
#include "Foundation/NSURL.hpp"
#include "Photos/PhotosTypes.hpp"
#include "UIKit/UIImage.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Fotavia {

// The description of a picture or video that the host keeps as a file of its own. A value: copies are
// independent; the URL object is shared (it is immutable).
class FOTAVIA_EXPORT AssetData {
public:
    AssetData(std::shared_ptr<const NSURL> url, std::string localIdentifier, PHAssetMediaType mediaType, CGSize size,
              double duration, std::optional<NSDate> creationDate, std::optional<NSDate> modificationDate);

    // Stores `image` as a JPEG file (highest quality) and describes that file. The file is `url` when
    // given, else <temporary folder>/<identifier as one file name>.jpg, where "%", "/" and NUL in the
    // identifier are written %25, %2F, %00 and the names "." and ".." as %2E and %2E%2E, so the file
    // always sits directly in the temporary folder. Whatever file is at the target is removed first (a
    // directory is left alone). No image: nothing is written and the size is 0 by 0. Never fails;
    // removal, encoding and write errors leave only their trace in the file system.
    AssetData(const std::shared_ptr<const UIImage>& image, std::string localIdentifier,
              std::shared_ptr<const NSURL> url = nullptr);

    // The file's image, upright, with its larger side at most `maxDimension` pixels (never enlarged);
    // none when the file does not open as an image, or when `maxDimension` is below 1.
    std::shared_ptr<UIImage> image(std::optional<std::int64_t> maxDimension) const;

    // The file name an identifier is stored under in the temporary folder (without ".jpg").
    static std::string temporaryFileName(const std::string& localIdentifier);

    const std::shared_ptr<const NSURL>& url() const { return url_; }
    const std::string& localIdentifier() const { return localIdentifier_; }
    PHAssetMediaType mediaType() const { return mediaType_; }
    CGSize size() const { return size_; }
    double duration() const { return duration_; }
    const std::optional<NSDate>& creationDate() const { return creationDate_; }
    const std::optional<NSDate>& modificationDate() const { return modificationDate_; }

    void setCreationDate(std::optional<NSDate> date) { creationDate_ = date; }
    void setModificationDate(std::optional<NSDate> date) { modificationDate_ = date; }

    // Field by field in declaration order; doubles with plain floating-point equality (NaN is unequal).
    bool operator==(const AssetData& other) const;

private:
    std::shared_ptr<const NSURL> url_;
    std::string localIdentifier_;
    PHAssetMediaType mediaType_;
    CGSize size_;
    double duration_;
    std::optional<NSDate> creationDate_;
    std::optional<NSDate> modificationDate_;
};

} // namespace Fotavia
