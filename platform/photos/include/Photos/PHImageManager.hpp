#pragma once

#include "Foundation/CGGeometry.hpp"
#include "Foundation/NSObject.hpp"
#include "Photos/PHImageRequestOptions.hpp"
#include "UIKit/UIImage.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class PHAsset;
namespace vistello {
class ImageRequestEngine;
} // namespace vistello

enum class PHImageContentMode : std::int64_t {
    aspectFit = 0,
    aspectFill = 1,
};

using PHImageRequestID = std::int32_t;
inline constexpr PHImageRequestID PHInvalidImageRequestID = 0;

// Asks for the image at its full size.
inline constexpr CGSize PHImageManagerMaximumSize{-1, -1};

// Keys of the result dictionary handed to a result handler with each delivery.
inline const std::string PHImageResultIsInCloudKey = "PHImageResultIsInCloudKey";
inline const std::string PHImageResultIsDegradedKey = "PHImageResultIsDegradedKey";
inline const std::string PHImageResultRequestIDKey = "PHImageResultRequestIDKey";
inline const std::string PHImageCancelledKey = "PHImageCancelledKey";
inline const std::string PHImageErrorKey = "PHImageErrorKey";

// Numbers (NSNumber) under the first four keys, an NSError under PHImageErrorKey.
using PHImageResultInfo = std::map<std::string, std::shared_ptr<NSObject>>;
using PHImageResultHandler = std::function<void(std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo> info)>;

// Errors the image manager delivers (domain PHPhotosErrorDomain).
inline constexpr const char* PHPhotosErrorDomain = "PHPhotosErrorDomain";
enum PHPhotosErrorCode : std::int64_t {
    // The target size is not a size (not finite, zero or negative) and not PHImageManagerMaximumSize.
    PHPhotosErrorInvalidParameter = 3300,
    // The asset's original file is missing or does not decode.
    PHPhotosErrorInvalidResource = 3302,
};

// Delivers images of library assets. Requests are decoded on the global background queue and
// delivered there (a cached image, and every delivery of a synchronous request, on the calling thread
// before the request returns). Each request gets an identifier, unique in the process, for
// cancellation. A request delivers, by its options' delivery mode, a degraded image and then the
// final one, or one image; or one failure (no image, PHImageErrorKey set); or, when cancelled before
// its final delivery, one delivery with PHImageCancelledKey true and nothing after it. Identical
// requests in flight share one decode. Safe to use from any thread.
//
// Pixel size: PHImageManagerMaximumSize gives the full image. Otherwise the target size (pixels) and
// the content mode fix the larger side: aspect fit gives the largest image inside the target, aspect
// fill the smallest that covers it (by the asset's pixel size), never larger than the original.
// Videos give their first frame.
class PHImageManager : public NSObject {
public:
    // The record of one delivery that the photo framework (Fotavia) adds to this class, as the
    // platform's extensions allow: declared here, defined by the framework's ResultUserInfo.hpp.
    class ResultUserInfo;

    PHImageManager();
    ~PHImageManager() override;

    virtual PHImageRequestID requestImageForAsset(const std::shared_ptr<PHAsset>& asset, CGSize targetSize,
                                                  PHImageContentMode contentMode,
                                                  const std::shared_ptr<PHImageRequestOptions>& options,
                                                  PHImageResultHandler resultHandler);
    // Cancels a request that has not had its final delivery yet; otherwise does nothing.
    virtual void cancelImageRequest(PHImageRequestID requestID);

    std::string className() const override { return "PHImageManager"; }

protected:
    const std::shared_ptr<vistello::ImageRequestEngine>& engine() const { return engine_; }

private:
    std::shared_ptr<vistello::ImageRequestEngine> engine_;
};
