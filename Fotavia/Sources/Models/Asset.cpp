/*
 * Forwards each property of an asset to its origin, either the platform's PHAsset or the host's
 * AssetData, chosen by which alternative source_ holds. The constructor fixes that choice, and
 * both origins answer in the same types, so callers need not know which one they have.
 */
#include "Fotavia/Models/Asset.hpp"

#include "Foundation/FatalError.hpp"

using vistello::fatalError;

namespace Fotavia {

Asset::Asset(std::shared_ptr<PHAsset> asset) : source_(photokit{std::move(asset)})
{
    // The accessors and the equality of library assets dereference this pointer unchecked, so null
    // has to be stopped here.
    if (!std::get<photokit>(source_).asset) {
        fatalError("Asset: a library asset needs its PHAsset (got null)");
    }
}

Asset::Asset(AssetData data) : source_(other{std::move(data)}) {}

std::string Asset::localIdentifier() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->asset->localIdentifier();
    }
    return std::get<other>(source_).data.localIdentifier();
}

PHAssetMediaType Asset::mediaType() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->asset->mediaType();
    }
    return std::get<other>(source_).data.mediaType();
}

CGSize Asset::size() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        // The platform counts whole pixels; they are widened to double to fit CGSize, so 4032 by
        // 3024 becomes 4032.0 by 3024.0.
        return CGSize{static_cast<double>(p->asset->pixelWidth()), static_cast<double>(p->asset->pixelHeight())};
    }
    return std::get<other>(source_).data.size();
}

double Asset::duration() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->asset->duration();
    }
    return std::get<other>(source_).data.duration();
}

std::optional<NSDate> Asset::creationDate() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->asset->creationDate();
    }
    return std::get<other>(source_).data.creationDate();
}

std::optional<NSDate> Asset::modificationDate() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->asset->modificationDate();
    }
    return std::get<other>(source_).data.modificationDate();
}

std::shared_ptr<PHAsset> Asset::phasset() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->asset;
    }
    // Null tells callers that the asset is not from the library.
    return nullptr;
}

} // namespace Fotavia
