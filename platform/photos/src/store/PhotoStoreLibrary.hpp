#pragma once

#include "ChangeWatcher.hpp"
#include "CommitMark.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/Result.hpp"
#include "LibrarySnapshot.hpp"
#include "Photos/PHPhotoLibrary.hpp"
#include "Photos/PHPhotoLibraryChangeObserver.hpp"
#include "VersionReader.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LibraryFolder;
class SqliteDatabase;
class PHChange;
class StoreChangeRequest;

// The library kept in a folder: "library.sqlite" (WAL) and "originals/". Fetches are served from the
// snapshot of the newest version; any fetch first checks whether the store moved on (its commit mark, and
// the generation when the mark changed), so commits of other processes are seen at once. Two threads: one delivers
// changes to observers in commit order, one (ChangeWatcher) wakes on other processes' commits when nobody fetches. Both
// are stopped by stopThreads(), which the destructor calls; the platform's shutdown at exit stops both too while the
// library still lives.
class PhotoStoreLibrary final : public PHPhotoLibrary {
public:
    // A library of the folder `path`, not yet open: open() it, then startThreads() (openPhotoStoreLibrary
    // does both).
    explicit PhotoStoreLibrary(std::string path);
    // Opens (creating when `create`) and migrates the store, and reads its newest version.
    vistello::Result<void> open(bool create) VISTELLO_EXCLUDES(snapshotMutex_, dbMutex_);
    // Starts delivering changes to observers and watching for other processes' commits.
    void startThreads();
    ~PhotoStoreLibrary() override;

    void registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer) override;
    void unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer) override;
    std::shared_ptr<NSError> performChangesAndWait(const std::function<void(PHChangeRequest&)>& changes) override;

    PHAuthorizationStatus authorizationStatusForApplication(const std::string& applicationIdentifier) override;
    void requestAuthorizationForApplication(const std::string& applicationIdentifier,
                                            std::function<void(PHAuthorizationStatus)> handler) override;
    std::map<std::string, PHAuthorizationStatus> authorizationRecords() override;

    std::shared_ptr<PHFetchResult<PHAssetCollection>>
    fetchAssetCollections(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                          const std::shared_ptr<PHFetchOptions>& options) override;
    std::shared_ptr<PHFetchResult<PHAsset>>
    fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                 const std::shared_ptr<PHFetchOptions>& options) override;
    std::shared_ptr<PHFetchResult<PHAsset>> fetchAllAssets() override;
    std::vector<std::shared_ptr<PHAsset>> assetsWithLocalIdentifierPrefix(const std::string& prefix) override;

    std::vector<DeletedAsset> recentlyDeletedAssets() override;
    std::uint64_t libraryVersion() override;
    std::string libraryPath() const override { return path_; }

private:
    // How current() learns whether the store moved on: `ifMarked` trusts the store's commit mark (no
    // commit since the last read: nothing to read); `reading` asks the store itself.
    enum class Check { ifMarked, reading };
    // The newest version, read from the store if it moved on (through a reader of its own, which the
    // version keeps for what its fetch results read later). Inside a change block: the version before the
    // batch, whose reader still shows it (the block's edits are not committed).
    vistello::Result<std::shared_ptr<const LibrarySnapshot>> current(Check check = Check::ifMarked)
        VISTELLO_EXCLUDES(snapshotMutex_);
    // As current(), but falls back to the last version read when the store cannot be read.
    std::shared_ptr<const LibrarySnapshot> newest();
    // Opens the store file and brings it up to date (read-only: checks that it is).
    vistello::Result<void> openStore(const std::string& dbPath, bool create) VISTELLO_EXCLUDES(dbMutex_);
    // The failure of a store file SQLite found damaged, with the way out.
    vistello::Error damagedStore(const std::string& dbPath, const vistello::Error& cause) const;
    // The failure as the caller should hear it: a damaged store with the way out, anything else as it is.
    vistello::Error explained(vistello::Error error) const;
    // Runs the change block and commits its batch in one write transaction, rolled back on any failure.
    vistello::Result<void> commitBatch(StoreChangeRequest& request,
                                       const std::function<void(PHChangeRequest&)>& changes)
        VISTELLO_REQUIRES(dbMutex_);
    // The last version read, without looking at the store.
    std::shared_ptr<const LibrarySnapshot> published() const { return *snapshot_.lock(); }
    void deliver(std::shared_ptr<PHChange> change);
    // Stops the watcher (wakes and joins it), then the delivery loop (wakes it and waits until it has
    // returned, unless this is its thread, which then ends after the delivery that dropped the library).
    // Changes still queued are not delivered. Idempotent.
    void stopThreads();

    std::string path_;
    // Opened first and never replaced: every file operation inside the library goes through it.
    std::unique_ptr<LibraryFolder> folder_;
    bool readOnly_ = false; // this process cannot change the folder or its store: opened read-only
    vistello::Mutex snapshotMutex_ VISTELLO_ACQUIRED_BEFORE(dbMutex_); // held while checking and rebuilding, so
                                                                       // versions are built once, in order
    vistello::Mutex dbMutex_;
    std::unique_ptr<SqliteDatabase> db_ VISTELLO_PT_GUARDED_BY(dbMutex_);
    // Connections for the versions' readers.
    std::shared_ptr<VersionReader::Pool> readers_;

    // The store's commit mark, and its value before the read that the published version came from.
    CommitMark commitMark_ VISTELLO_GUARDED_BY(snapshotMutex_);
    std::optional<CommitMark::Header> markRead_ VISTELLO_GUARDED_BY(snapshotMutex_);

    // Replaced only with snapshotMutex_ held; read without it from inside a change block and by fallbacks.
    vistello::Guarded<std::shared_ptr<const LibrarySnapshot>> snapshot_;

    // What the delivery thread works on. It is shared with that thread, so an observer that drops the last
    // reference to the library during a delivery does not pull the queue out from under it.
    struct Delivery {
        struct Registration {
            const PHPhotoLibraryChangeObserver* address;
            std::weak_ptr<PHPhotoLibraryChangeObserver> observer;
        };
        vistello::Guarded<std::vector<Registration>> observers;
        vistello::Mutex queueMutex;
        vistello::ConditionVariable queueChanged;
        std::deque<std::shared_ptr<PHChange>> queue VISTELLO_GUARDED_BY(queueMutex);
        bool stopping VISTELLO_GUARDED_BY(queueMutex) = false;
        unsigned running VISTELLO_GUARDED_BY(queueMutex) = 0; // 1 while the delivery loop has not returned
    };
    static void deliveryLoop(const std::shared_ptr<Delivery>& delivery);
    // Ends the delivery loop and waits until it has returned (a delivery under way runs to its end),
    // unless it runs on the calling thread. At process exit (serveMainThread) the main run loop keeps running
    // meanwhile.
    static void stopLoops(Delivery& delivery, bool serveMainThread);

    // The watcher of other processes' commits, started with the first observer (a process that only reads
    // never watches, nor pays for the watch at exit); none once stopped.
    struct Watching {
        vistello::Mutex mutex;
        std::shared_ptr<ChangeWatcher> watcher VISTELLO_GUARDED_BY(mutex);
        bool stopped VISTELLO_GUARDED_BY(mutex) = false;
        // Stops the watcher, if any, and keeps it from starting.
        void stop();
    };
    void startWatching();

    std::shared_ptr<Delivery> deliveryState_ = std::make_shared<Delivery>();
    std::shared_ptr<Watching> watching_ = std::make_shared<Watching>();
    std::shared_ptr<void> exitRegistration_;
};
