/*
 * Answers every question about an album from whichever source it was built with: the platform
 * collection and its fetch result, or the host's AlbumData. The contents sit beside the source in
 * assets_, and the change that produced the album, if any, in lastPHChange_. Comparing an album
 * with an earlier one needs that change and two library albums.
 */
#include "Fotavia/Models/Album.hpp"

#include "Foundation/FatalError.hpp"

using vistello::IndexSet;
using vistello::objectsEqual;

namespace Fotavia {

// The null change means contentChangeDetails gives nothing for an album built this way.
Album::Album(std::shared_ptr<PHAssetCollection> collection, std::shared_ptr<PHFetchResult<PHAsset>> fetchResult)
    : Album(std::move(collection), std::move(fetchResult), nullptr)
{
}

// source_ is declared before assets_, so data is copied whole before its list is moved out; in the
// reverse order the stored copy would have lost its assets.
Album::Album(AlbumData data) : source_(other{data}), assets_(std::move(data.assets)) {}

std::string Album::localIdentifier() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->collection->localIdentifier();
    }
    return std::get<other>(source_).data.localIdentifier;
}

std::optional<std::string> Album::localizedTitle() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->collection->localizedTitle();
    }
    return std::get<other>(source_).data.title;
}

std::shared_ptr<PHAssetCollection> Album::phAssetCollection() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->collection;
    }
    return nullptr;
}

std::shared_ptr<PHFetchResult<PHAsset>> Album::fetchResult() const
{
    if (const auto* p = std::get_if<photokit>(&source_)) {
        return p->fetchResult;
    }
    return nullptr;
}

std::optional<Album::ContentChangeDetails> Album::contentChangeDetails(const Album& previous) const
{
    const auto* mine = std::get_if<photokit>(&source_);
    const auto* theirs = std::get_if<photokit>(&previous.source_);
    if (!mine || !theirs || !lastPHChange_) {
        return std::nullopt;
    }
    auto details = lastPHChange_->changeDetailsForFetchResult(theirs->fetchResult);
    if (!details) {
        return std::nullopt;
    }
    // The change must lead from the earlier contents to exactly the ones held here; otherwise its
    // positions would index some other list.
    auto after = details->fetchResultAfterChanges();
    if (!after || !after->isEqual(mine->fetchResult.get())) {
        return std::nullopt;
    }
    if (!details->hasIncrementalChanges()) {
        return std::nullopt;
    }
    ContentChangeDetails result;
    // A missing index set counts as no insertions or no removals.
    result.insertedIndexes = details->insertedIndexes().value_or(IndexSet{});
    result.removedIndexes = details->removedIndexes().value_or(IndexSet{});
    return result;
}

bool Album::operator==(const Album& other) const
{
    if (!(source_ == other.source_) || !(assets_ == other.assets_)) {
        return false;
    }
    // Albums with the same contents but unequal changes differ, though they hash alike.
    return objectsEqual(lastPHChange_, other.lastPHChange_);
}

} // namespace Fotavia
