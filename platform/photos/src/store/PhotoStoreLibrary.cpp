#include "PhotoStoreLibrary.hpp"

#include "Foundation/Dispatch.hpp"
#include "Foundation/PlatformShutdown.hpp"
#include "OriginalsStore.hpp"
#include "PhotoStore.hpp"
#include "Photos/PHChange.hpp"
#include "Photos/PHFetchOptions.hpp"
#include "Sqlite.hpp"
#include "StoreChange.hpp"
#include "StoreChangeRequest.hpp"
#include "StoreSchema.hpp"
#include "StoreStatements.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

using vistello::DispatchQueue;
using vistello::Error;
using vistello::MutexLock;
using vistello::noteFailure;
using vistello::PlatformShutdown;
using vistello::Result;
using vistello::valueOrReport;

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhotosErrorDomain = "PHPhotosErrorDomain";

std::uint64_t tokenOf(const std::string& libraryId)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : libraryId) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h == 0 ? 1 : h;
}

struct Version {
    std::uint64_t token;
    std::uint64_t generation;
};

Result<Version> readVersion(SqliteDatabase& db)
{
    Version v{0, 0};
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.cached(StoreSql::kReadVersion));
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st->step());
        if (!more) {
            break;
        }
        if (st->columnText(0) == "generation") {
            v.generation = static_cast<std::uint64_t>(st->columnInt(1));
        } else {
            v.token = tokenOf(st->columnText(1));
        }
    }
    return v;
}

// Keeps the change log to the last kLoggedGenerations commits; a process further behind reads the whole
// library again.
constexpr std::int64_t kLoggedGenerations = 1000;

Result<void> pruneChangeLog(SqliteDatabase& db)
{
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kGeneration));
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
    if (!found) {
        return Result<void>::success();
    }
    const std::int64_t first = st.columnInt(0) - kLoggedGenerations + 1;
    if (first <= 1) {
        return Result<void>::success();
    }
    for (const char* sql : {StoreSql::kPruneChangeLog, StoreSql::kPruneMemberLog}) {
        VISTELLO_ASSIGN_OR_RETURN(auto drop, db.prepare(sql));
        VISTELLO_TRY(drop.bind(1, first).run());
    }
    VISTELLO_ASSIGN_OR_RETURN(auto start, db.prepare(StoreSql::kAdvanceLogStart));
    return start.bind(1, first).run();
}

std::vector<std::pair<std::string, bool>> sortKeysOf(const std::shared_ptr<PHFetchOptions>& options)
{
    std::vector<std::pair<std::string, bool>> keys;
    if (options) {
        for (const auto& d : options->sortDescriptors()) {
            if (d) {
                keys.emplace_back(d->key(), d->ascending());
            }
        }
    }
    return keys;
}

std::shared_ptr<NSError> makeError(std::int64_t code, const std::string& message)
{
    return NSError::errorWithDomain(kPhotosErrorDomain, code, {{NSLocalizedDescriptionKey, message}});
}

// The library's error for a failure of the store (noted for the calling thread, as every public entry does).
std::shared_ptr<NSError> storeError(const Error& error)
{
    noteFailure(error);
    return makeError(3300, error.describe());
}

// The failure of a store file SQLite found damaged, with the way out.
Error damagedStoreError(const std::string& dbPath, const Error& cause)
{
    return Error::fromMessage("", cause.reason() + "; nothing was changed. " + storeWayOut(), dbPath)
        .within(dbPath + " is damaged");
}

// Asks on the terminal; nullopt when there is none or it gave no answer.
std::optional<PHAuthorizationStatus> askOnTerminal(const std::string& applicationIdentifier)
{
    const char* env = std::getenv("PHOTO_LIBRARY_TTY");
    std::string tty = env && *env ? env : "/dev/tty";
    std::ifstream in(tty);
    std::ofstream out(tty, std::ios::app);
    if (!in || !out) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        out << "\"" << applicationIdentifier
            << "\" would like to access your photo library. Allow, Limited or Don't Allow? [a/l/d] " << std::flush;
        std::string answer;
        if (!std::getline(in, answer)) {
            return std::nullopt;
        }
        for (auto& c : answer) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (answer == "a" || answer == "allow") {
            return PHAuthorizationStatus::authorized;
        }
        if (answer == "l" || answer == "limited") {
            return PHAuthorizationStatus::limited;
        }
        if (answer == "d" || answer == "don't allow" || answer == "dont allow") {
            return PHAuthorizationStatus::denied;
        }
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<PHPhotoLibrary> openPhotoStoreLibrary(const std::string& path, bool create,
                                                      std::shared_ptr<NSError>& error)
{
    auto library = std::make_shared<PhotoStoreLibrary>(path);
    if (auto opened = library->open(create); !opened) {
        error = storeError(std::move(opened).error().within("photo library " + path));
        return nullptr;
    }
    library->startThreads();
    error = nullptr;
    return library;
}

PhotoStoreLibrary::PhotoStoreLibrary(std::string path) : path_(std::move(path)) {}

Result<void> PhotoStoreLibrary::open(bool create)
{
    const fs::path dbPath = fs::path(path_) / "library.sqlite";
    struct stat dbInfo {};
    const bool exists = ::lstat(dbPath.c_str(), &dbInfo) == 0;
    if (!exists) {
        if (!create) {
            return Error::fromMessage("", "no library here (run `photolib init`)", path_);
        }
        std::error_code ec;
        fs::create_directories(path_, ec);
        if (ec) {
            return Error::fromErrno(ec.value(), "mkdir", path_).within("cannot create folder");
        }
    }
    VISTELLO_ASSIGN_OR_RETURN(folder_, LibraryFolder::open(path_));
    if (!exists) {
        VISTELLO_TRY(folder_->folder({"originals"}, 0777));
    }
    // A library this process cannot change is read without writing anything: no log set up, no sweep.
    readOnly_ = exists && (::faccessat(folder_->descriptor(), ".", W_OK, AT_EACCESS) != 0 ||
                           ::faccessat(folder_->descriptor(), "library.sqlite", W_OK, AT_EACCESS) != 0);
    auto opened = openStore(dbPath.string(), create);
    if (!opened) {
        if (sqliteFoundDamage(opened.error())) {
            return damagedStore(dbPath.string(), opened.error());
        }
        return opened;
    }
    // Readers open the store as this process does: read-only, and without locks where the store itself is
    // read so.
    const std::string file = dbPath.string();
    const bool readOnly = readOnly_;
    readers_ = std::make_shared<VersionReader::Pool>(
        [file, readOnly, this]() -> Result<SqliteDatabase> {
            auto db = [&]() -> Result<SqliteDatabase> {
                if (!readOnly) {
                    return SqliteDatabase::open(file, false, true);
                }
                struct stat log {};
                const bool immutable = ::lstat((file + "-wal").c_str(), &log) != 0 &&
                                       ::faccessat(folder_->descriptor(), ".", W_OK, AT_EACCESS) != 0;
                return SqliteDatabase::openReadOnly(file, immutable);
            }();
            if (db) {
                VISTELLO_TRY(db.value().exec(StoreSql::kMapFile));
            }
            return db;
        },
        [file](Error error) { return sqliteFoundDamage(error) ? damagedStoreError(file, error) : std::move(error); });
    VISTELLO_TRY(current());
    // The log's index exists now that the store was read in WAL mode.
    MutexLock lock(snapshotMutex_);
    commitMark_ = CommitMark::open(dbPath.string());
    return Result<void>::success();
}

Error PhotoStoreLibrary::explained(Error error) const
{
    return sqliteFoundDamage(error) ? damagedStore((fs::path(path_) / "library.sqlite").string(), error)
                                    : std::move(error);
}

Error PhotoStoreLibrary::damagedStore(const std::string& dbPath, const Error& cause) const
{
    return damagedStoreError(dbPath, cause);
}

Result<void> PhotoStoreLibrary::openStore(const std::string& dbPath, bool create)
{
    if (readOnly_) {
        // Nothing may be written beside the file either. With no log left by a writer and a folder nobody here
        // can write, no writer can be at work: the file is read as it stands.
        struct stat log {};
        const bool logExists = ::lstat((dbPath + "-wal").c_str(), &log) == 0;
        const bool immutable = !logExists && ::faccessat(folder_->descriptor(), ".", W_OK, AT_EACCESS) != 0;
        VISTELLO_ASSIGN_OR_RETURN(auto db, SqliteDatabase::openReadOnly(dbPath, immutable));
        MutexLock dbLock(dbMutex_);
        db_ = std::make_unique<SqliteDatabase>(std::move(db));
    } else {
        VISTELLO_ASSIGN_OR_RETURN(auto db, SqliteDatabase::open(dbPath, create));
        MutexLock dbLock(dbMutex_);
        db_ = std::make_unique<SqliteDatabase>(std::move(db));
    }
    MutexLock dbLock(dbMutex_);
    VISTELLO_TRY(checkStore(*db_, *folder_, StoreUse::open));
    if (!readOnly_) {
        VISTELLO_TRY(db_->exec(StoreSql::kWriteAheadLog));
    }
    VISTELLO_TRY(db_->exec(StoreSql::kForeignKeys));
    // Whole-library reads (one per version) go much faster from a mapped file and a larger page cache.
    VISTELLO_TRY(db_->exec(StoreSql::kMapFile));
    VISTELLO_TRY(db_->exec(StoreSql::kPageCache));
    if (readOnly_) {
        VISTELLO_ASSIGN_OR_RETURN(const std::int64_t schema, schemaVersion(*db_));
        if (schema != newestSchema()) {
            return Error::fromMessage("", "read-only library " + path_ + ": its store must be brought up to date by " +
                                              "a process that can write it");
        }
    } else {
        VISTELLO_TRY(migrateStore(*db_, true));
    }
    // Reads a page of the table itself (not an index), so a damaged file is refused here (not counted: that
    // reads them all).
    VISTELLO_ASSIGN_OR_RETURN(auto check, db_->prepare(StoreSql::kFirstAssetPage));
    VISTELLO_TRY(check.step());
    VISTELLO_ASSIGN_OR_RETURN(const Version version, readVersion(*db_));
    if (version.token == 0) {
        return Error::fromMessage("", "library identity missing");
    }
    if (!readOnly_) {
        // Originals that a process ended between its commit and their move still wait in the staging folder:
        // put them in place before anyone asks for them (a busy folder belongs to a running commit).
        VISTELLO_TRY(StagingArea::sweep(*folder_, *db_, StagingArea::SweepMode::placeCommitted));
    }
    return Result<void>::success();
}

void PhotoStoreLibrary::startThreads()
{
    {
        MutexLock lock(deliveryState_->queueMutex);
        deliveryState_->running = 1;
    }
    // Detached: its end is awaited through `running` (the destructor, or the shutdown at exit when the
    // library is never destroyed), so no thread is left unjoined either way.
    std::thread([state = deliveryState_] { deliveryLoop(state); }).detach();
    // Holds what it stops while it runs: the library itself may be destroyed meanwhile, on its delivery
    // thread, by the last observer that a delivery under way releases.
    exitRegistration_ = PlatformShutdown::add(
        PlatformShutdown::Stage::changeDelivery,
        [watching = std::weak_ptr<Watching>(watching_), delivery = std::weak_ptr<Delivery>(deliveryState_)] {
            if (auto w = watching.lock()) {
                w->stop();
            }
            if (auto state = delivery.lock()) {
                stopLoops(*state, true);
            }
        });
}

void PhotoStoreLibrary::startWatching()
{
    MutexLock lock(watching_->mutex);
    if (!watching_->watcher && !watching_->stopped) {
        // A store that cannot be read right now (locked, damaged) is tried again on the next wake.
        watching_->watcher = std::make_shared<ChangeWatcher>(path_, [this] { (void)current(Check::reading); });
    }
}

void PhotoStoreLibrary::Watching::stop()
{
    std::shared_ptr<ChangeWatcher> running;
    {
        MutexLock lock(mutex);
        stopped = true;
        running = watcher;
    }
    // Outside the lock: the watcher's last check may be what is waiting for it.
    if (running) {
        running->stop();
    }
}

PhotoStoreLibrary::~PhotoStoreLibrary()
{
    exitRegistration_.reset();
    stopThreads();
}

void PhotoStoreLibrary::stopThreads()
{
    // The watcher first: its checks are what queue other processes' changes for delivery.
    watching_->stop();
    // When the last reference went away on the delivery thread, that loop ends after this call.
    stopLoops(*deliveryState_, false);
}

namespace {
// The delivery state whose loop runs on this thread, if any: a stop never waits for its own thread. (Not
// a way around a lock: a stop from the loop's own thread must not wait for that loop to return.)
thread_local const void* loopsOf = nullptr;
} // namespace

void PhotoStoreLibrary::stopLoops(Delivery& state, bool serveMainThread)
{
    const unsigned self = loopsOf == &state ? 1 : 0;
    MutexLock lock(state.queueMutex);
    state.stopping = true;
    state.queueChanged.notifyAll();
    if (serveMainThread) {
        lock.unlock();
        PlatformShutdown::waitUntil([&] {
            MutexLock check(state.queueMutex);
            return state.running <= self;
        });
    } else {
        state.queueChanged.wait(state.queueMutex,
                                [&]() VISTELLO_REQUIRES(state.queueMutex) { return state.running <= self; });
    }
}

namespace {
// The library whose change block is running on this thread: its fetches see the version before the batch,
// and they run with the store already held by the block (they take the paths that assert so).
thread_local const PhotoStoreLibrary* editingLibrary = nullptr;
} // namespace

std::shared_ptr<const LibrarySnapshot> PhotoStoreLibrary::newest()
{
    auto fresh = current();
    if (!fresh) {
        // The store cannot be read right now: serve the last version read.
        noteFailure(explained(fresh.error()));
        return published();
    }
    return std::move(fresh).value();
}

Result<std::shared_ptr<const LibrarySnapshot>> PhotoStoreLibrary::current(Check check)
{
    if (editingLibrary == this) {
        return published();
    }
    MutexLock lock(snapshotMutex_);
    // Only holders of snapshotMutex_ replace it, so it stays the newest published until the end.
    auto base = published();
    // Read before the transaction: a commit ending after this read changes the mark the next check sees.
    const auto mark = commitMark_.read();
    if (check == Check::ifMarked && base && mark && mark == markRead_) {
        return base; // no commit since the read that `base` came from
    }
    // One read transaction: the version, the rows it changed and the counts all show the same version,
    // and a new version keeps it for what its fetch results read later. Ended when a step fails.
    VISTELLO_ASSIGN_OR_RETURN(auto reader, VersionReader::begin(readers_));
    std::shared_ptr<const LibrarySnapshot> fresh;
    VISTELLO_TRY(reader->read([&](SqliteDatabase& db) -> Result<void> {
        VISTELLO_ASSIGN_OR_RETURN(const Version v, readVersion(db));
        if (base && base->token() == v.token && base->version() == v.generation) {
            fresh = base;
            return Result<void>::success();
        }
        std::optional<TouchedRows> touched;
        if (base && base->token() == v.token && base->version() < v.generation) {
            VISTELLO_ASSIGN_OR_RETURN(touched, LibrarySnapshot::readLog(db, base->version(), v.generation));
        }
        if (touched) {
            VISTELLO_ASSIGN_OR_RETURN(fresh, LibrarySnapshot::derive(db, v.generation, *base, *touched, reader));
        } else {
            VISTELLO_ASSIGN_OR_RETURN(fresh, LibrarySnapshot::load(db, v.token, v.generation, base.get(),
                                                                   LibrarySnapshot::Reading::collectionsFirst, reader));
        }
        return Result<void>::success();
    }));
    markRead_ = mark;
    if (fresh == base) {
        return base; // the reader goes, and its read with it
    }
    *snapshot_.lock() = fresh;
    if (base) {
        deliver(std::make_shared<StoreChange>(fresh, base->token(), base->token() != fresh->token()));
    }
    return fresh;
}

void PhotoStoreLibrary::deliver(std::shared_ptr<PHChange> change)
{
    auto& state = *deliveryState_;
    {
        MutexLock lock(state.queueMutex);
        state.queue.push_back(std::move(change));
    }
    state.queueChanged.notifyAll();
}

void PhotoStoreLibrary::deliveryLoop(const std::shared_ptr<Delivery>& state)
{
    Delivery& s = *state;
    // Marks the loop's thread as the platform's (exit() there shuts the platform down) and counts the
    // loop out when it returns.
    struct Scope {
        explicit Scope(Delivery& delivery) : delivery(delivery)
        {
            loopsOf = &delivery;
            PlatformShutdown::enterOwnThread();
        }
        ~Scope()
        {
            PlatformShutdown::leaveOwnThread();
            // Notified under the lock: once it is released the library (and this state) may be gone.
            MutexLock lock(delivery.queueMutex);
            --delivery.running;
            delivery.queueChanged.notifyAll();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Delivery& delivery;
    } scope(s);
    MutexLock lock(s.queueMutex);
    while (true) {
        s.queueChanged.wait(s.queueMutex,
                            [&]() VISTELLO_REQUIRES(s.queueMutex) { return s.stopping || !s.queue.empty(); });
        if (s.stopping) {
            return;
        }
        auto change = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        std::vector<std::shared_ptr<PHPhotoLibraryChangeObserver>> live;
        {
            auto observers = s.observers.lock();
            std::erase_if(*observers, [](const Delivery::Registration& r) { return r.observer.expired(); });
            for (const auto& r : *observers) {
                if (auto o = r.observer.lock()) {
                    live.push_back(std::move(o));
                }
            }
        }
        for (const auto& o : live) {
            o->photoLibraryDidChange(change);
        }
        live.clear();
        change.reset();
        lock.lock();
    }
}

void PhotoStoreLibrary::registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>& observer)
{
    if (!observer) {
        return;
    }
    startWatching();
    auto observers = deliveryState_->observers.lock();
    for (const auto& r : *observers) {
        if (r.address == observer.get() && !r.observer.expired()) {
            return;
        }
    }
    std::erase_if(*observers, [&](const Delivery::Registration& r) { return r.address == observer.get(); });
    observers->push_back({observer.get(), observer});
}

void PhotoStoreLibrary::unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer)
{
    auto observers = deliveryState_->observers.lock();
    std::erase_if(*observers, [&](const Delivery::Registration& r) { return r.address == observer; });
}

std::shared_ptr<NSError> PhotoStoreLibrary::performChangesAndWait(const std::function<void(PHChangeRequest&)>& changes)
{
    if (readOnly_) {
        return storeError(Error::fromMessage("", "read-only library " + path_));
    }
    // Catch up with other processes first, so the block's fetches show the version its batch follows. A store
    // found damaged takes no edit.
    if (auto fresh = current(); !fresh && sqliteFoundDamage(fresh.error())) {
        return storeError(damagedStore((fs::path(path_) / "library.sqlite").string(), fresh.error()));
    } else if (!fresh) {
        noteFailure(explained(fresh.error()));
    }
    Result<void> placed;
    {
        MutexLock dbLock(dbMutex_);
        StoreChangeRequest request(*db_, *folder_);
        if (auto committed = commitBatch(request, changes); !committed) {
            request.discardCopies(); // the transaction has rolled back
            return storeError(explained(committed.error()));
        }
        ChangeWatcher::notifyCommit(path_);
        placed = request.removeDeletedOriginals();
    }
    // Committed; when the store cannot be read right now, observers hear of it once it can.
    (void)current();
    if (!placed) {
        return storeError(placed.error());
    }
    return nullptr;
}

Result<void> PhotoStoreLibrary::commitBatch(StoreChangeRequest& request,
                                            const std::function<void(PHChangeRequest&)>& changes)
{
    // Rolls back as this function returns, unless committed.
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(*db_));
    if (changes) {
        struct Editing {
            explicit Editing(const PhotoStoreLibrary* library) : previous(std::exchange(editingLibrary, library)) {}
            ~Editing() { editingLibrary = previous; }
            const PhotoStoreLibrary* previous;
        } editing(this);
        // The caller's block is not ours: what it throws fails the batch with its message.
        try {
            changes(request);
        } catch (const std::exception& e) {
            return Error::fromMessage("", e.what());
        }
    }
    if (request.failure() || !request.prepareCommit()) {
        return *request.failure();
    }
    VISTELLO_TRY(db_->exec(StoreSql::kBumpGeneration));
    VISTELLO_TRY(pruneChangeLog(*db_));
    return tx.commit();
}

PHAuthorizationStatus PhotoStoreLibrary::authorizationStatusForApplication(const std::string& applicationIdentifier)
{
    MutexLock dbLock(dbMutex_);
    auto status = [&]() VISTELLO_REQUIRES(dbMutex_) -> Result<PHAuthorizationStatus> {
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_->prepare(StoreSql::kAuthorizationOf));
        st.bind(1, applicationIdentifier);
        VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
        return found ? static_cast<PHAuthorizationStatus>(st.columnInt(0)) : PHAuthorizationStatus::notDetermined;
    }();
    // A store that cannot be read grants nothing.
    return valueOrReport(std::move(status), nullptr, PHAuthorizationStatus::denied);
}

void PhotoStoreLibrary::requestAuthorizationForApplication(const std::string& applicationIdentifier,
                                                           std::function<void(PHAuthorizationStatus)> handler)
{
    auto self = std::static_pointer_cast<PhotoStoreLibrary>(shared_from_this());
    DispatchQueue::global().async([self, applicationIdentifier, handler = std::move(handler)] {
        auto status = self->authorizationStatusForApplication(applicationIdentifier);
        if (status == PHAuthorizationStatus::notDetermined) {
            if (auto answer = askOnTerminal(applicationIdentifier)) {
                status = *answer;
                self->performChangesAndWait(
                    [&](PHChangeRequest& request) { request.setAuthorizationStatus(applicationIdentifier, status); });
            } else {
                status = PHAuthorizationStatus::denied;
            }
        }
        if (handler) {
            handler(status);
        }
    });
}

std::map<std::string, PHAuthorizationStatus> PhotoStoreLibrary::authorizationRecords()
{
    MutexLock dbLock(dbMutex_);
    auto records = [&]() VISTELLO_REQUIRES(dbMutex_) -> Result<std::map<std::string, PHAuthorizationStatus>> {
        std::map<std::string, PHAuthorizationStatus> found;
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_->prepare(StoreSql::kAllAuthorizations));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
            if (!more) {
                return found;
            }
            found.emplace(st.columnText(0), static_cast<PHAuthorizationStatus>(st.columnInt(1)));
        }
    }();
    return valueOrReport(std::move(records), nullptr);
}

std::shared_ptr<PHFetchResult<PHAssetCollection>>
PhotoStoreLibrary::fetchAssetCollections(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                         const std::shared_ptr<PHFetchOptions>& options)
{
    PHFetchQuery query;
    query.kind = PHFetchQuery::Kind::collections;
    query.collectionType = type;
    query.collectionSubtype = subtype;
    query.sortKeys = sortKeysOf(options);
    return newest()->fetch<PHAssetCollection>(query);
}

std::shared_ptr<PHFetchResult<PHAsset>>
PhotoStoreLibrary::fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                const std::shared_ptr<PHFetchOptions>& options)
{
    PHFetchQuery query;
    query.kind = PHFetchQuery::Kind::assetsInCollection;
    query.collectionIdentifier = collection ? collection->localIdentifier() : std::string();
    query.sortKeys = sortKeysOf(options);
    return newest()->fetch<PHAsset>(query);
}

std::shared_ptr<PHFetchResult<PHAsset>> PhotoStoreLibrary::fetchAllAssets()
{
    PHFetchQuery query;
    query.kind = PHFetchQuery::Kind::allAssets;
    return newest()->fetch<PHAsset>(query);
}

std::vector<std::shared_ptr<PHAsset>> PhotoStoreLibrary::assetsWithLocalIdentifierPrefix(const std::string& prefix)
{
    const auto snapshot = newest();
    const auto read = [&]() VISTELLO_REQUIRES(dbMutex_) {
        auto found = LibrarySnapshot::readIdentifierPrefix(*db_, prefix, snapshot.get());
        if (!found) {
            noteFailure(explained(found.error()));
            return PHPhotoLibrary::assetsWithLocalIdentifierPrefix(prefix);
        }
        return std::move(found).value();
    };
    if (editingLibrary == this) {
        // Inside a change block this thread already holds the store.
        dbMutex_.assertHeld();
        return read();
    }
    MutexLock dbLock(dbMutex_);
    return read();
}

std::vector<PHPhotoLibrary::DeletedAsset> PhotoStoreLibrary::recentlyDeletedAssets()
{
    const auto read = [&]() VISTELLO_REQUIRES(dbMutex_) -> Result<std::vector<DeletedAsset>> {
        std::vector<DeletedAsset> found;
        VISTELLO_ASSIGN_OR_RETURN(auto st, db_->prepare(StoreSql::kAllDeleted));
        while (true) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
            if (!more) {
                return found;
            }
            DeletedAsset asset;
            asset.localIdentifier = st.columnText(0);
            const std::string stored = st.columnText(1);
            if (Originals::isOwnPath(stored)) {
                asset.originalPath = path_ + "/" + stored;
            }
            asset.originalFilename = st.columnText(2);
            const std::int64_t type = st.columnInt(3);
            if (type >= 0 && type <= static_cast<std::int64_t>(PHAssetMediaType::audio)) {
                asset.mediaType = static_cast<PHAssetMediaType>(type);
            }
            asset.deletionDate = st.columnDouble(4);
            found.push_back(std::move(asset));
        }
    };
    const auto answer = [&]() VISTELLO_REQUIRES(dbMutex_) {
        auto found = read();
        if (!found) {
            noteFailure(explained(found.error()));
            return std::vector<DeletedAsset>();
        }
        return std::move(found).value();
    };
    if (editingLibrary == this) {
        dbMutex_.assertHeld();
        return answer();
    }
    MutexLock dbLock(dbMutex_);
    return answer();
}

std::uint64_t PhotoStoreLibrary::libraryVersion()
{
    return newest()->version();
}
