#pragma once

// Change processing of PhotoLibraryManager: included by PhotoLibraryManager.hpp. The passes over the album
// list and the albums' assets are compiled into the library (LibraryChangePasses); this keeps what reads and
// writes the state.

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/PhotoLibraryManager/LibraryChangePasses.hpp"
#include "Fotavia/PhotoLibraryManager/PhotoLibraryManager.hpp"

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
        vistello::fatalError("PhotoLibraryManager: a library change notification needs its change (got null)");
    }
    if (updateMutex_.heldByThisThread()) {
        // Already inside a fetch or change processing on this thread (an override of a fetch entry that
        // delivers the change at once).
        updateMutex_.assertHeld();
        applyChange(change);
        return;
    }
    {
        vistello::MutexLock update(updateMutex_);
        applyChange(change);
    }
    observers_.deliver();
}

template <PhotoLibraryStateProtocol State>
void PhotoLibraryManager<State>::applyChange(const std::shared_ptr<PHChange>& change)
{
    auto working = photoLibrary();
    if (!working) {
        PhotoLibraryManager::fetchPhotoLibrary(true);
        return;
    }
    // Inserted collections get their assets through the overridable entry; a section built again gets its
    // albums from this class's own albums(for:).
    const bool listUpdated = LibraryChangePasses::updateAlbumList(
        *working, change,
        [this](const std::shared_ptr<PHAssetCollection>& collection) { return fetchAssets(collection); },
        [this](const AlbumFetchResult& result) { return PhotoLibraryManager::albums(result); });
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
    LibraryChangePasses::updateAlbumsContents(*working, change);
    // The stored fetch results are those the album list now reflects (each section's result after the
    // change), so the next change counts its offsets from the list as it is.
    ModelAccess::setLastPHChange(*working, change);
    setPhotoLibrary(std::move(working));
}

} // namespace Fotavia
