#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Album.hpp"
#include "Fotavia/Models/PhotoLibrary.hpp"
#include "Fotavia/Models/PhotoLibraryStateProtocol.hpp"
#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHChange.hpp"
#include "Photos/PHFetchResult.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace Fotavia {

template <PhotoLibraryStateProtocol State> class PhotoLibraryManager;

// The half of change processing that does not depend on the manager's state type, compiled once into
// the library: the pass over the album list and the pass over each album's assets. Private, with the
// manager the only friend: a host calling them would edit a snapshot behind its stored fetch results.
class FOTAVIA_EXPORT LibraryChangePasses {
public:
    using FetchAssets =
        std::function<std::shared_ptr<PHFetchResult<PHAsset>>(const std::shared_ptr<PHAssetCollection>&)>;
    using FetchAlbums = std::function<std::vector<Album>(const std::shared_ptr<PHFetchResult<PHAssetCollection>>&)>;

private:
    template <PhotoLibraryStateProtocol State> friend class PhotoLibraryManager;

    // Edits the album list and its stored fetch results section by section to match the library after
    // `change`, with the manager's entries for the assets of an inserted collection and the albums of a
    // section built again. False when the list cannot be edited (it no longer agrees with the stored
    // results, or a changed position holds a host album): the snapshot is then half edited and the
    // caller fetches the library again instead.
    static bool updateAlbumList(PhotoLibrary& photoLibrary, const std::shared_ptr<PHChange>& change,
                                const FetchAssets& fetchAssets, const FetchAlbums& fetchAlbums);
    // Gives every library album its asset fetch result after `change`, stamped with the change.
    static void updateAlbumsContents(PhotoLibrary& photoLibrary, const std::shared_ptr<PHChange>& change);
};

} // namespace Fotavia
