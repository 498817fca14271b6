#include "Fotavia/Models/AssetData.hpp"

namespace Fotavia {

AssetData::AssetData(std::shared_ptr<const NSURL> url, std::string localIdentifier, PHAssetMediaType mediaType,
                     CGSize size, double duration, std::optional<NSDate> creationDate,
                     std::optional<NSDate> modificationDate)
    : url_(std::move(url)),
      localIdentifier_(std::move(localIdentifier)),
      mediaType_(mediaType),
      size_(size),
      duration_(duration),
      creationDate_(creationDate),
      modificationDate_(modificationDate)
{
}

bool AssetData::operator==(const AssetData& other) const
{
    return objectsEqual(url_, other.url_) && localIdentifier_ == other.localIdentifier_ &&
           mediaType_ == other.mediaType_ && size_.width == other.size_.width &&
           size_.height == other.size_.height && duration_ == other.duration_ &&
           creationDate_ == other.creationDate_ && modificationDate_ == other.modificationDate_;
}

} // namespace Fotavia
