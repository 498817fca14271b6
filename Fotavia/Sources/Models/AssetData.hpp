#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Foundation/CGGeometry.hpp"
#include "Foundation/NSDate.hpp"
#include "Foundation/NSURL.hpp"
#include "Photos/PhotosTypes.hpp"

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
