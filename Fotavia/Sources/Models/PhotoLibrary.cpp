/*
 * Compares and hashes whole snapshots in one order: albums, fetch results, then the last change.
 * Albums hash by identifier alone, so snapshots that differ only in a title share a hash but are
 * unequal.
 */
#include "Fotavia/Models/PhotoLibrary.hpp"

using vistello::Hasher;
using vistello::objectsEqual;

namespace Fotavia {

PhotoLibrary::PhotoLibrary(std::vector<Album> albums, AlbumFetchResults albumFetchResult)
    : albums(std::move(albums)), albumFetchResult_(std::move(albumFetchResult))
{
}

bool PhotoLibrary::operator==(const PhotoLibrary& other) const
{
    if (albums != other.albums) {
        return false;
    }
    // Equal lengths make the shared index below valid for both lists.
    if (albumFetchResult_.size() != other.albumFetchResult_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < albumFetchResult_.size(); ++i) {
        if (!objectsEqual(albumFetchResult_[i], other.albumFetchResult_[i])) {
            return false;
        }
    }
    return objectsEqual(lastPHChange_, other.lastPHChange_);
}

void PhotoLibrary::hashInto(Hasher& hasher) const
{
    hasher.combineWord(albums.size());
    for (const auto& album : albums) {
        album.hashInto(hasher);
    }
    hasher.combineWord(albumFetchResult_.size());
    for (const auto& result : albumFetchResult_) {
        // A null entry still adds a word, keeping its place in the sequence.
        hasher.combineWord(result ? result->hash() : 0);
    }
    if (lastPHChange_) {
        // The leading byte tells a change whose hash is 0 from no change.
        hasher.combineByte(1);
        hasher.combineWord(lastPHChange_->hash());
    } else {
        hasher.combineByte(0);
    }
}

} // namespace Fotavia
