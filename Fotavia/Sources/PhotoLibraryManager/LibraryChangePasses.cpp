#include "Fotavia/PhotoLibraryManager/LibraryChangePasses.hpp"

#include "Fotavia/Models/ModelAccess.hpp"
#include "Fotavia/PhotoLibraryManager/PhotoLibraryUpdateError.hpp"

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace Fotavia {

namespace {

// The album list and the stored fetch results no longer agree on a position: handled as an incompatible
// album is (a full fetch), never read or written out of bounds.
struct AlbumListOutOfStep {};

using Albums = std::vector<Album>;
using CollectionDetails = std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>;

// offset + k as a position, when it is one below `limit`.
std::optional<std::size_t> listPosition(std::int64_t offset, std::int64_t k, std::size_t limit)
{
    if (offset < 0 || k < 0 || k > std::numeric_limits<std::int64_t>::max() - offset) {
        return std::nullopt;
    }
    const auto position = static_cast<std::uint64_t>(offset + k);
    if (position >= limit) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(position);
}

std::int64_t signedPosition(std::size_t k)
{
    return k > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) ? -1 : static_cast<std::int64_t>(k);
}

// offset + k as an index below `limit`, or the list is out of step.
std::ptrdiff_t positionBelow(std::int64_t offset, std::int64_t k, std::size_t limit)
{
    const auto position = listPosition(offset, k, limit);
    if (!position) {
        throw AlbumListOutOfStep{};
    }
    return static_cast<std::ptrdiff_t>(*position);
}

// Where a section starts in the album list: the albums of the sections before it, counted as they stand
// now (after their own edits in this change).
std::int64_t sectionOffset(const PhotoLibrary::AlbumFetchResults& results, std::size_t section)
{
    std::int64_t offset = 0;
    for (std::size_t j = 0; j < section; ++j) {
        const std::int64_t count = results[j] ? results[j]->count() : 0;
        if (count < 0 || offset > std::numeric_limits<std::int64_t>::max() - count) {
            throw AlbumListOutOfStep{};
        }
        offset += count;
    }
    return offset;
}

// The collection at position k of the result after the change.
std::shared_ptr<PHAssetCollection> collectionAfter(const CollectionDetails& details, std::size_t k)
{
    auto resultAfter = details->fetchResultAfterChanges();
    auto collection = resultAfter ? resultAfter->objectAtIndex(signedPosition(k)) : nullptr;
    if (!collection) {
        throw AlbumListOutOfStep{};
    }
    return collection;
}

// A change without incremental details: the section's albums are built again from the result after it.
void replaceSection(Albums& albums, std::int64_t offset, std::int64_t oldCount,
                    const std::shared_ptr<PHFetchResult<PHAssetCollection>>& after,
                    const LibraryChangePasses::FetchAlbums& fetchAlbums)
{
    if (oldCount < 0 || (oldCount > 0 && !listPosition(offset, oldCount - 1, albums.size())) ||
        (oldCount == 0 && !listPosition(offset, 0, albums.size() + 1))) {
        throw AlbumListOutOfStep{};
    }
    const auto first = albums.begin() + static_cast<std::ptrdiff_t>(offset);
    albums.erase(first, first + static_cast<std::ptrdiff_t>(oldCount));
    auto replacement = fetchAlbums(after);
    albums.insert(albums.begin() + static_cast<std::ptrdiff_t>(offset), std::make_move_iterator(replacement.begin()),
                  std::make_move_iterator(replacement.end()));
}

// Removed positions count in the result before the change: taken from the back, so each still holds.
void removeAlbums(Albums& albums, std::int64_t offset, const CollectionDetails& details)
{
    if (auto removed = details->removedIndexes()) {
        for (auto k = removed->rbegin(); k != removed->rend(); ++k) {
            albums.erase(albums.begin() + positionBelow(offset, signedPosition(*k), albums.size()));
        }
    }
}

void insertAlbums(Albums& albums, std::int64_t offset, const CollectionDetails& details,
                  const LibraryChangePasses::FetchAssets& fetchAssets)
{
    if (auto inserted = details->insertedIndexes()) {
        for (std::size_t k : *inserted) {
            const auto p = positionBelow(offset, signedPosition(k), albums.size() + 1);
            auto collection = collectionAfter(details, k);
            auto assets = fetchAssets(collection);
            albums.insert(albums.begin() + p, Album(collection, assets));
        }
    }
}

void moveAlbums(Albums& albums, std::int64_t offset, const CollectionDetails& details)
{
    if (!details->hasMoves()) {
        return;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> moves;
    details->enumerateMovesWithBlock([&](std::int64_t from, std::int64_t to) { moves.emplace_back(from, to); });
    for (const auto& [from, to] : moves) {
        const auto source = positionBelow(offset, from, albums.size());
        // The target is a position in the list once the album is out of it.
        const auto target = positionBelow(offset, to, albums.size());
        Album moving = std::move(albums[static_cast<std::size_t>(source)]);
        albums.erase(albums.begin() + source);
        albums.insert(albums.begin() + target, std::move(moving));
    }
}

// Changed positions are positions in the result after the change, which the list matches only once the
// moves are made: rebuilding them earlier would put a collection on the wrong album. The album keeps its
// assets; the assets pass brings those up to date.
void rebuildChangedAlbums(Albums& albums, std::int64_t offset, const CollectionDetails& details)
{
    if (auto changed = details->changedIndexes()) {
        for (std::size_t k : *changed) {
            const auto p = static_cast<std::size_t>(positionBelow(offset, signedPosition(k), albums.size()));
            auto assets = albums[p].fetchResult();
            if (!assets) {
                throw PhotoLibraryUpdateError(PhotoLibraryUpdateError::incompatibleSource{albums[p]});
            }
            albums[p] = Album(collectionAfter(details, k), assets);
        }
    }
}

// The order the details' contract fixes: removals, insertions, moves, then the changed albums.
void editSection(Albums& albums, std::int64_t offset, const CollectionDetails& details,
                 const LibraryChangePasses::FetchAssets& fetchAssets)
{
    removeAlbums(albums, offset, details);
    insertAlbums(albums, offset, details, fetchAssets);
    moveAlbums(albums, offset, details);
    rebuildChangedAlbums(albums, offset, details);
}

} // namespace

bool LibraryChangePasses::updateAlbumList(PhotoLibrary& photoLibrary, const std::shared_ptr<PHChange>& change,
                                          const FetchAssets& fetchAssets, const FetchAlbums& fetchAlbums)
{
    auto& results = ModelAccess::albumFetchResult(photoLibrary);
    const PhotoLibrary::AlbumFetchResults before = results;
    auto& albums = photoLibrary.albums;
    try {
        for (std::size_t i = 0; i < before.size(); ++i) {
            const std::int64_t offset = sectionOffset(results, i);
            if (!before[i]) {
                continue;
            }
            auto details = change->changeDetailsForFetchResult(before[i]);
            if (!details) {
                continue;
            }
            auto after = details->fetchResultAfterChanges();
            if (!after) {
                throw AlbumListOutOfStep{};
            }
            if (details->hasIncrementalChanges()) {
                editSection(albums, offset, details, fetchAssets);
            } else {
                replaceSection(albums, offset, before[i]->count(), after, fetchAlbums);
            }
            results[i] = after;
        }
    } catch (const PhotoLibraryUpdateError&) {
        return false;
    } catch (const AlbumListOutOfStep&) {
        return false;
    }
    return true;
}

void LibraryChangePasses::updateAlbumsContents(PhotoLibrary& photoLibrary, const std::shared_ptr<PHChange>& change)
{
    for (auto& album : photoLibrary.albums) {
        // Borrowed, not copied: this pass looks at every album of the list.
        const auto* fetchResult = ModelAccess::fetchResult(album);
        if (!fetchResult) {
            continue;
        }
        auto details = change->changeDetailsForFetchResult(*fetchResult);
        if (!details) {
            continue;
        }
        auto after = details->fetchResultAfterChanges();
        if (!after) {
            continue;
        }
        auto collection = *ModelAccess::collection(album);
        album = ModelAccess::album(std::move(collection), std::move(after), change);
    }
}

} // namespace Fotavia
