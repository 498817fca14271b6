#pragma once

#include "Fotavia/Extensions/PhotosUtils.hpp"
#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Album.hpp"
#include "Fotavia/Models/ModelAccess.hpp"
#include "Fotavia/Models/PhotoLibrary.hpp"
#include "Fotavia/Models/PhotoLibraryStateProtocol.hpp"
#include "Fotavia/PhotoLibraryManager/PhotoLibraryUpdateError.hpp"
#include "Fotavia/PhotoLibraryManager/StateObservers.hpp"
#include "Foundation/FatalError.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/NSObject.hpp"
#include "Photos/NSSortDescriptor.hpp"
#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHChange.hpp"
#include "Photos/PHFetchOptions.hpp"
#include "Photos/PHFetchResult.hpp"
#include "Photos/PHPhotoLibrary.hpp"
#include "Photos/PHPhotoLibraryChangeObserver.hpp"
#include "Photos/PhotosTypes.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Fotavia {

// Connects the value model to the photo library: asks for read-write access, fetches the album list into
// a snapshot kept in its state, and, once subscribed, folds every library change into that snapshot
// (PhotoLibraryManagerChanges.hpp) without fetching again.
//
// Ownership: create it with std::make_shared (completions and the change registration refer to it
// weakly); it unregisters from the library when destroyed.
//
// Threads: it owns none. Authorisation answers and library changes arrive on platform threads while the
// host reads the state on its own, so the state sits behind a mutex: the three state entries below take
// it, everything else reads and writes the state through them, and the host gets copies. Fetches and
// change processing are also run one at a time (a second lock), so a change never works on a snapshot
// that a concurrent fetch is replacing; one started on a thread already running one (change processing
// fetches again) runs inside it. Platform calls are never made
// under the state lock.
//
// Observing the state: observeState(callback) calls `callback` after every write of the state, with the
// value that write produced, in the order the writes were made, never while any lock of the manager is
// held: the callback may read or write the manager, and may hand work to another thread and wait for it
// while that thread fetches or edits. It runs on the thread that wrote (the caller's, or the platform
// thread that delivered an answer or a change) once that thread has finished its fetch or change, or on
// a thread that was delivering earlier values at the time. Calls never overlap, and a write made inside a
// callback is delivered after that call returns. When writes outpace a slow callback, older values may be
// skipped, but the last value delivered is always the state's last write. The returned token ends the
// subscription when cancelled or destroyed, also from inside the callback.
//
// Every member below is an overridable entry, in this order; the manager's own calls go through them
// except where noted (authorisation from a fetch, albums(for:) and the fetch from change processing).
template <PhotoLibraryStateProtocol State>
class PhotoLibraryManager : public NSObject, public PHPhotoLibraryChangeObserver {
public:
    using AlbumFetchResult = std::shared_ptr<PHFetchResult<PHAssetCollection>>;

    PhotoLibraryManager() = default;
    ~PhotoLibraryManager() override
    {
        // Done whether or not a registration was ever made; the library ignores unknown observers.
        if (auto library = PHPhotoLibrary::sharedPhotoLibrary()) {
            library->unregisterChangeObserver(this);
        }
    }

    // 1-3: the state (a copy; the whole value; a change applied under the state lock, which must not call
    // back into the manager).
    virtual State photoLibraryState() const
    {
        vistello::MutexLock lock(stateMutex_);
        return state_;
    }
    virtual void setPhotoLibraryState(State state)
    {
        write([&](State& stored) { stored = std::move(state); });
    }
    virtual void modifyPhotoLibraryState(const std::function<void(State&)>& body) { write(body); }

    // Not an overridable entry (the overridable entries are the platform's slots); see the class comment.
    [[nodiscard]] StateObservationToken observeState(std::function<void(const State&)> callback)
    {
        return observers_.add(std::move(callback));
    }

    // 4-6: the snapshot inside the state.
    virtual std::optional<PhotoLibrary> photoLibrary() const { return photoLibraryState().photoLibrary; }
    virtual void setPhotoLibrary(std::optional<PhotoLibrary> library)
    {
        modifyPhotoLibraryState([&](State& state) { state.photoLibrary = std::move(library); });
    }
    virtual void modifyPhotoLibrary(const std::function<void(std::optional<PhotoLibrary>&)>& body)
    {
        modifyPhotoLibraryState([&](State& state) {
            std::optional<PhotoLibrary> library = std::move(state.photoLibrary);
            body(library);
            state.photoLibrary = std::move(library);
        });
    }

    // 7: learns the read-write status (asking the person only when it is not determined), records it
    // while the manager lives, then calls the completion. At once on this thread when the status is
    // known; later, on a platform thread, when the person is asked.
    virtual void requestAuthorization(std::function<void(PHAuthorizationStatus)> completion = {})
    {
        std::weak_ptr<PhotoLibraryManager> weak = weakSelf();
        auto handler = [weak, completion = std::move(completion)](PHAuthorizationStatus status) {
            if (auto self = weak.lock()) {
                self->modifyPhotoLibraryState([status](State& state) { state.authorizationStatus = status; });
            }
            if (completion) {
                completion(status);
            }
        };
        const auto status = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::readWrite);
        if (status != PHAuthorizationStatus::notDetermined) {
            handler(status);
            return;
        }
        PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel::readWrite, std::move(handler));
    }

    // 8: authorises, then (with access) fetches the album list into the state and, when asked, registers
    // for changes. Writes: status, loading on, snapshot, (registration), loading off.
    virtual void fetchPhotoLibrary(bool subscribeToChanges)
    {
        std::weak_ptr<PhotoLibraryManager> weak = weakSelf();
        PhotoLibraryManager::requestAuthorization([weak, subscribeToChanges](PHAuthorizationStatus status) {
            if (auto self = weak.lock()) {
                self->completeFetch(status, subscribeToChanges);
            }
        });
    }

    // 9: the nine collection fetches: eight smart albums in the platform's order, then the user's albums
    // sorted by title.
    virtual std::vector<AlbumFetchResult> fetchAlbums()
    {
        auto options = std::make_shared<PHFetchOptions>();
        options->setSortDescriptors({std::make_shared<NSSortDescriptor>("localizedTitle", true)});
        using Subtype = PHAssetCollectionSubtype;
        const Subtype smart[] = {Subtype::smartAlbumUserLibrary, Subtype::smartAlbumVideos,
                                 Subtype::smartAlbumFavorites,   Subtype::smartAlbumSlomoVideos,
                                 Subtype::smartAlbumTimelapses,  Subtype::smartAlbumSelfPortraits,
                                 Subtype::smartAlbumScreenshots, Subtype::smartAlbumPanoramas};
        std::vector<AlbumFetchResult> results;
        results.reserve(9);
        for (auto subtype : smart) {
            results.push_back(orEmpty(
                PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionType::smartAlbum, subtype, nullptr)));
        }
        results.push_back(orEmpty(
            PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionType::album, Subtype::any, options)));
        return results;
    }

    // 10: the assets of one collection, as the platform orders them.
    virtual std::shared_ptr<PHFetchResult<PHAsset>> fetchAssets(const std::shared_ptr<PHAssetCollection>& collection)
    {
        auto result = PHAsset::fetchAssetsInAssetCollection(collection, nullptr);
        return result ? result : std::make_shared<PHFetchResult<PHAsset>>();
    }

    // 11: one album per collection, in fetch order, empty ones included.
    virtual std::vector<Album> albums(const AlbumFetchResult& fetchResult)
    {
        std::vector<Album> list;
        if (!fetchResult) {
            return list;
        }
        fetchResult->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& collection, std::int64_t,
                                                    bool&) { list.emplace_back(collection, fetchAssets(collection)); });
        return list;
    }

    // 12: a library change, on the platform's delivery thread (PhotoLibraryManagerChanges.hpp).
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override;

protected:
    // Folds one change into the snapshot, or fetches again when the album list cannot be edited.
    void handlePhotoLibraryChanges(const std::shared_ptr<PHChange>& change);

private:
    std::weak_ptr<PhotoLibraryManager> weakSelf()
    {
        auto weak = weak_from_this();
        if (weak.expired()) {
            vistello::fatalError(
                "PhotoLibraryManager must be owned by a std::shared_ptr (create it with std::make_shared)");
        }
        return std::static_pointer_cast<PhotoLibraryManager>(weak.lock());
    }

    // Every write of the state: under the state lock, its value queued for the observers (a copy taken
    // only when somebody observes), then delivered once this thread holds no lock of the manager. Writes
    // made by a fetch or by change processing are delivered when their update lock is released.
    template <class Body> void write(Body&& body)
    {
        {
            vistello::MutexLock lock(stateMutex_);
            body(state_);
            if (observers_.any()) {
                observers_.enqueue(state_);
            }
        }
        if (!updateMutex_.heldByThisThread()) {
            observers_.deliver();
        }
    }

    static AlbumFetchResult orEmpty(AlbumFetchResult result)
    {
        return result ? std::move(result) : std::make_shared<PHFetchResult<PHAssetCollection>>();
    }

    void completeFetch(PHAuthorizationStatus status, bool subscribeToChanges)
    {
        if (!allowsAccess(status)) {
            return;
        }
        if (updateMutex_.heldByThisThread()) {
            updateMutex_.assertHeld();
            fetchInto(subscribeToChanges);
            return;
        }
        {
            vistello::MutexLock update(updateMutex_);
            fetchInto(subscribeToChanges);
        }
        observers_.deliver();
    }

    // Fetches the album list into the state (and registers for changes when asked).
    void fetchInto(bool subscribeToChanges) VISTELLO_REQUIRES(updateMutex_)
    {
        modifyPhotoLibraryState([](State& state) { state.isLoading = true; });
        auto results = fetchAlbums();
        std::vector<Album> list;
        for (const auto& result : results) {
            auto section = PhotoLibraryManager::albums(result);
            list.insert(list.end(), std::make_move_iterator(section.begin()), std::make_move_iterator(section.end()));
        }
        PhotoLibrary library(std::move(list), std::move(results));
        modifyPhotoLibraryState([&](State& state) { state.photoLibrary = std::move(library); });
        if (subscribeToChanges) {
            if (auto shared = PHPhotoLibrary::sharedPhotoLibrary()) {
                shared->registerChangeObserver(std::static_pointer_cast<PhotoLibraryManager>(shared_from_this()));
            }
        }
        modifyPhotoLibraryState([](State& state) { state.isLoading = false; });
    }

    // Folds one change into the snapshot (handlePhotoLibraryChanges, with the update lock).
    void applyChange(const std::shared_ptr<PHChange>& change) VISTELLO_REQUIRES(updateMutex_);

    vistello::Mutex updateMutex_ VISTELLO_ACQUIRED_BEFORE(stateMutex_);
    mutable vistello::Mutex stateMutex_;
    State state_ VISTELLO_GUARDED_BY(stateMutex_){};
    detail::StateObservers<State> observers_;
};

} // namespace Fotavia

#include "Fotavia/PhotoLibraryManager/PhotoLibraryManagerChanges.hpp"
