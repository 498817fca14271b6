#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Album.hpp"
#include "Foundation/Hasher.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHChange.hpp"
#include "Photos/PHFetchResult.hpp"

#include <memory>
#include <vector>

namespace Fotavia {

class ModelAccess;

// A snapshot of the library as last fetched or updated: the album list, the fetch results of collections
// behind it (one per section of the list) and the change that produced it, if any. A value.
class FOTAVIA_EXPORT PhotoLibrary {
public:
    using AlbumFetchResults = std::vector<std::shared_ptr<PHFetchResult<PHAssetCollection>>>;

    PhotoLibrary(std::vector<Album> albums, AlbumFetchResults albumFetchResult);

    std::vector<Album> albums;

    const AlbumFetchResults& albumFetchResult() const { return albumFetchResult_; }
    const std::shared_ptr<PHChange>& lastPHChange() const { return lastPHChange_; }

    bool operator==(const PhotoLibrary& other) const;
    // Album count, each album's identifier, fetch-result count, each result's platform hash, then a
    // presence byte and the change's hash.
    void hashInto(vistello::Hasher& hasher) const;
    std::size_t hashValue() const { return vistello::hashValueOf(*this); }

private:
    friend class ModelAccess;

    AlbumFetchResults albumFetchResult_;
    std::shared_ptr<PHChange> lastPHChange_;
};

} // namespace Fotavia

template <> struct std::hash<Fotavia::PhotoLibrary> {
    std::size_t operator()(const Fotavia::PhotoLibrary& library) const { return library.hashValue(); }
};
