#pragma once

// Change processing of PhotoLibraryManager: included by PhotoLibraryManager.hpp.

#include "Fotavia/PhotoLibraryManager/PhotoLibraryManager.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace Fotavia {

template <PhotoLibraryStateProtocol State>
void PhotoLibraryManager<State>::photoLibraryDidChange(const std::shared_ptr<PHChange>& change)
{
    handlePhotoLibraryChanges(change);
}

template <PhotoLibraryStateProtocol State>
void PhotoLibraryManager<State>::handlePhotoLibraryChanges(const std::shared_ptr<PHChange>& change)
{
    if (!change) {
        fatalError("PhotoLibraryManager: a library change notification needs its change (got null)");
    }
    std::lock_guard update(updateMutex_);
    auto working = photoLibrary();
    if (!working) {
        PhotoLibraryManager::fetchPhotoLibrary(true);
        return;
    }
    bool listUpdated = true;
    try {
        updateAlbumList(*working, change);
    } catch (const PhotoLibraryUpdateError&) {
        listUpdated = false;
    } catch (const AlbumListOutOfStep&) {
        listUpdated = false;
    }
    if (!listUpdated) {
        working.reset();
        PhotoLibraryManager::fetchPhotoLibrary(true);
        modifyPhotoLibrary([&](std::optional<PhotoLibrary>& library) {
            if (library) {
                ModelAccess::setLastPHChange(*library, change);
            }
        });
        return;
    }
    updateAlbumsContents(*working, change);
    // The stored fetch results are those the album list now reflects (each section's result after the
    // change), so the next change counts its offsets from the list as it is.
    ModelAccess::setLastPHChange(*working, change);
    setPhotoLibrary(std::move(working));
}

namespace detail {

// offset + k as a position, when it is one below `limit`.
inline std::optional<std::size_t> listPosition(std::int64_t offset, std::int64_t k, std::size_t limit)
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

inline std::int64_t signedPosition(std::size_t k)
{
    return k > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) ? -1 : static_cast<std::int64_t>(k);
}

} // namespace detail

template <PhotoLibraryStateProtocol State>
void PhotoLibraryManager<State>::updateAlbumList(PhotoLibrary& photoLibrary, const std::shared_ptr<PHChange>& change)
{
    auto& results = ModelAccess::albumFetchResult(photoLibrary);
    const PhotoLibrary::AlbumFetchResults before = results;
    auto& albums = photoLibrary.albums;
    auto at = [](std::optional<std::size_t> position) {
        if (!position) {
            throw AlbumListOutOfStep{};
        }
        return static_cast<std::ptrdiff_t>(*position);
    };

    for (std::size_t i = 0; i < before.size(); ++i) {
        // Earlier sections are counted as they stand now: after their own edits in this change.
        std::int64_t offset = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const std::int64_t count = results[j] ? results[j]->count() : 0;
            if (count < 0 || offset > std::numeric_limits<std::int64_t>::max() - count) {
                throw AlbumListOutOfStep{};
            }
            offset += count;
        }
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

        if (!details->hasIncrementalChanges()) {
            const std::int64_t m = before[i]->count();
            if (m < 0 || (m > 0 && !detail::listPosition(offset, m - 1, albums.size())) ||
                (m == 0 && !detail::listPosition(offset, 0, albums.size() + 1))) {
                throw AlbumListOutOfStep{};
            }
            const auto first = albums.begin() + static_cast<std::ptrdiff_t>(offset);
            albums.erase(first, first + static_cast<std::ptrdiff_t>(m));
            auto replacement = PhotoLibraryManager::albums(after);
            albums.insert(albums.begin() + static_cast<std::ptrdiff_t>(offset),
                          std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
            results[i] = after;
            continue;
        }

        if (auto removed = details->removedIndexes()) {
            for (auto k = removed->rbegin(); k != removed->rend(); ++k) {
                auto p = at(detail::listPosition(offset, detail::signedPosition(*k), albums.size()));
                albums.erase(albums.begin() + p);
            }
        }
        if (auto inserted = details->insertedIndexes()) {
            for (std::size_t k : *inserted) {
                auto p = at(detail::listPosition(offset, detail::signedPosition(k), albums.size() + 1));
                auto resultAfter = details->fetchResultAfterChanges();
                auto collection = resultAfter ? resultAfter->objectAtIndex(detail::signedPosition(k)) : nullptr;
                if (!collection) {
                    throw AlbumListOutOfStep{};
                }
                auto assets = fetchAssets(collection);
                albums.insert(albums.begin() + p, Album(collection, assets));
            }
        }
        if (details->hasMoves()) {
            std::vector<std::pair<std::int64_t, std::int64_t>> moves;
            details->enumerateMovesWithBlock([&](std::int64_t from, std::int64_t to) { moves.emplace_back(from, to); });
            for (const auto& [from, to] : moves) {
                auto source = at(detail::listPosition(offset, from, albums.size()));
                // The target is a position in the list once the album is out of it.
                auto target = at(detail::listPosition(offset, to, albums.size()));
                Album moving = std::move(albums[static_cast<std::size_t>(source)]);
                albums.erase(albums.begin() + source);
                albums.insert(albums.begin() + target, std::move(moving));
            }
        }
        // Changed positions are positions in the result after the change, which the list matches only
        // once the moves are made: rebuilding them earlier would put a collection on the wrong album.
        if (auto changed = details->changedIndexes()) {
            for (std::size_t k : *changed) {
                auto p = at(detail::listPosition(offset, detail::signedPosition(k), albums.size()));
                const Album& album = albums[static_cast<std::size_t>(p)];
                auto assets = album.fetchResult();
                if (!assets) {
                    throw PhotoLibraryUpdateError(PhotoLibraryUpdateError::incompatibleSource{album});
                }
                auto resultAfter = details->fetchResultAfterChanges();
                auto collection = resultAfter ? resultAfter->objectAtIndex(detail::signedPosition(k)) : nullptr;
                if (!collection) {
                    throw AlbumListOutOfStep{};
                }
                albums[static_cast<std::size_t>(p)] = Album(collection, assets);
            }
        }
        results[i] = after;
    }
}

template <PhotoLibraryStateProtocol State>
void PhotoLibraryManager<State>::updateAlbumsContents(PhotoLibrary& photoLibrary,
                                                      const std::shared_ptr<PHChange>& change)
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
