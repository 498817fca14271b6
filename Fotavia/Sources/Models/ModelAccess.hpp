#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Album.hpp"
#include "Fotavia/Models/PhotoLibrary.hpp"
#include "Fotavia/Models/PhotoLibraryStateProtocol.hpp"

#include <memory>

namespace Fotavia {

template <PhotoLibraryStateProtocol State> class PhotoLibraryManager;
class LibraryChangePasses;

// The parts of the models that only the library manager may touch: albums stamped with a change, and a
// snapshot's change and fetch-result list. Everything is private and the manager (with its compiled change
// passes) is the only friend, so a host that includes this header (the manager's header must) still cannot
// call any of it.
class ModelAccess {
    template <PhotoLibraryStateProtocol State> friend class PhotoLibraryManager;
    friend class LibraryChangePasses;

    static Album album(std::shared_ptr<PHAssetCollection> collection,
                       std::shared_ptr<PHFetchResult<PHAsset>> fetchResult, std::shared_ptr<PHChange> change)
    {
        return Album(std::move(collection), std::move(fetchResult), std::move(change));
    }
    // The library album's collection and asset fetch result, borrowed; null for a host album.
    static const std::shared_ptr<PHAssetCollection>* collection(const Album& album)
    {
        const auto* source = std::get_if<Album::photokit>(&album.source_);
        return source ? &source->collection : nullptr;
    }
    static const std::shared_ptr<PHFetchResult<PHAsset>>* fetchResult(const Album& album)
    {
        const auto* source = std::get_if<Album::photokit>(&album.source_);
        return source ? &source->fetchResult : nullptr;
    }
    static PhotoLibrary::AlbumFetchResults& albumFetchResult(PhotoLibrary& library)
    {
        return library.albumFetchResult_;
    }
    static void setLastPHChange(PhotoLibrary& library, std::shared_ptr<PHChange> change)
    {
        library.lastPHChange_ = std::move(change);
    }
};

} // namespace Fotavia
