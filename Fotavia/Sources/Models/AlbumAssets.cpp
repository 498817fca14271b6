/*
 * Reads an album's contents through one interface over two stores: a platform fetch result, asked
 * anew on each call, or a vector of assets. Each method first tests for the fetch result and
 * otherwise falls to the vector. Platform objects are wrapped in an Asset only when they are
 * handed out, so a large library album costs nothing until its elements are read.
 */
#include "Fotavia/Models/Album.hpp"
#include "Foundation/FatalError.hpp"

#include <string>

using vistello::fatalError;
using vistello::IndexSet;

namespace Fotavia {

Album::Assets::Assets(std::shared_ptr<PHFetchResult<PHAsset>> fetchResult) : source_(photokit{std::move(fetchResult)})
{
    // Checked once here because the methods below dereference the fetch result without testing it.
    if (!std::get<photokit>(source_).fetchResult) {
        fatalError("Album.Assets: a library album's contents need a fetch result (got null)");
    }
}

Album::Assets::Assets(std::vector<Asset> assets) : source_(other{std::move(assets)}) {}

std::int64_t Album::Assets::count() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->fetchResult->count();
    }
    return static_cast<std::int64_t>(std::get<other>(source_).assets.size());
}

bool Album::Assets::isEmpty() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->fetchResult->count() < 1;
    }
    return std::get<other>(source_).assets.empty();
}

std::optional<Asset> Album::Assets::first() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        // An empty fetch result has no first object, and the Asset constructor stops the program
        // on null, so null has to be turned into nothing here.
        if (auto asset = p->fetchResult->firstObject()) {
            return Asset(std::move(asset));
        }
        return std::nullopt;
    }
    const auto& list = std::get<other>(source_).assets;
    if (list.empty()) {
        return std::nullopt;
    }
    return list.front();
}

std::optional<Asset> Album::Assets::last() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        if (auto asset = p->fetchResult->lastObject()) {
            return Asset(std::move(asset));
        }
        return std::nullopt;
    }
    const auto& list = std::get<other>(source_).assets;
    if (list.empty()) {
        return std::nullopt;
    }
    return list.back();
}

Asset Album::Assets::operator[](std::int64_t position) const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        // One platform query; the count is asked only to word the message.
        if (auto asset = p->fetchResult->objectAtIndex(position)) {
            return Asset(std::move(asset));
        }
        fatalError("Album.Assets: position " + std::to_string(position) + " is outside 0 ..< " +
                   std::to_string(p->fetchResult->count()));
    }
    const auto& list = std::get<other>(source_).assets;
    // The sign is tested before the cast, since -1 as an unsigned number would be huge and the
    // message would be reached only by luck of the range. With 3 elements, 0 to 2 pass while -1
    // and 3 stop the program.
    if (position < 0 || static_cast<std::uint64_t>(position) >= list.size()) {
        fatalError("Album.Assets: position " + std::to_string(position) + " is outside 0 ..< " +
                   std::to_string(list.size()));
    }
    return list[static_cast<std::size_t>(position)];
}

std::optional<Asset> Album::Assets::safe(std::int64_t position) const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        // The range is tested before the platform is asked for the object, so a position outside
        // it never reaches objectAtIndex.
        if (position < 0 || position >= p->fetchResult->count()) {
            return std::nullopt;
        }
        if (auto asset = p->fetchResult->objectAtIndex(position)) {
            return Asset(std::move(asset));
        }
        return std::nullopt;
    }
    const auto& list = std::get<other>(source_).assets;
    if (position < 0 || static_cast<std::uint64_t>(position) >= list.size()) {
        return std::nullopt;
    }
    return list[static_cast<std::size_t>(position)];
}

bool Album::Assets::contains(const Asset& asset) const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        // An asset described by AssetData has no platform object, so it is never found in a
        // library album, even when its identifier matches one there.
        auto phasset = asset.phasset();
        return phasset && p->fetchResult->containsObject(phasset);
    }
    for (const auto& element : std::get<other>(source_).assets) {
        // Full equality, not just the identifier: the same file described with another creation
        // date is not found. The scan is linear in the length of the list.
        if (element == asset) {
            return true;
        }
    }
    return false;
}

std::int64_t Album::Assets::countOfAssets(PHAssetMediaType mediaType) const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        // The fetch result does the counting itself, so no Asset is built per element.
        return p->fetchResult->countOfAssetsWithMediaType(mediaType);
    }
    std::int64_t n = 0;
    for (const auto& element : std::get<other>(source_).assets) {
        if (element.mediaType() == mediaType) {
            ++n;
        }
    }
    return n;
}

std::vector<Asset> Album::Assets::assets(const IndexSet& indexes) const
{
    std::vector<Asset> out;
    if (const auto* p = std::get_if<photokit>(&source_)) {
        for (auto& asset : p->fetchResult->objectsAtIndexes(indexes)) {
            // Null entries are skipped, because wrapping one would stop the program; the result
            // can therefore be shorter than the index set.
            if (asset) {
                out.emplace_back(std::move(asset));
            }
        }
        return out;
    }
    const auto& list = std::get<other>(source_).assets;
    // Walking the list rather than the set keeps list order and ignores positions past the end:
    // {0, 2, 7} on a list of 3 gives elements 0 and 2.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (indexes.contains(i)) {
            out.push_back(list[i]);
        }
    }
    return out;
}

} // namespace Fotavia
