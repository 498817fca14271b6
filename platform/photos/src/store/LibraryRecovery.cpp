#include "LocalIdentifier.hpp"
#include "OriginalsStore.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Sqlite.hpp"
#include "StoreChangeRequest.hpp"
#include "StoreSchema.hpp"
#include "StoreStatements.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::Result;

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreName = "library.sqlite";
// The new store a recover builds (with its SQLite files: "-journal", ...), and the lock a recover holds.
constexpr const char* kNewStorePrefix = "library.sqlite.recovering-";
constexpr const char* kRecoverLock = "library.sqlite.recovering.lock";

// Takes the library's recover lock (made when missing, never through a link); held until the descriptor closes.
Result<FileDescriptor> recoverLock(const LibraryFolder& library)
{
    const std::string path = library.path() + "/" + kRecoverLock;
    FileDescriptor lock(::openat(library.descriptor(), kRecoverLock,
                                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
    if (!lock) {
        return Error::fromErrno(errno, "open", path);
    }
    struct stat info {};
    if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Error::fromMessage("", "not a file", path);
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return Error::fromErrno(errno, "flock", path).within("another photolib recover is at work on this library");
    }
    return lock;
}

enum class StoreState { missing, whole, damaged };

Result<std::int64_t> countOf(SqliteDatabase& db, const char* sql)
{
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    VISTELLO_ASSIGN_OR_RETURN(const bool found, st.step());
    return found ? st.columnInt(0) : 0;
}

// SQLite's check of every page: "ok", or the first problem it found.
Result<std::string> quickCheck(SqliteDatabase& db)
{
    VISTELLO_ASSIGN_OR_RETURN(auto check, db.prepare(StoreSql::kQuickCheck));
    VISTELLO_ASSIGN_OR_RETURN(const bool row, check.step());
    return row ? check.columnText(0) : std::string("no answer");
}

// What an opened store file holds; damage SQLite meets on the way is an error with its cause.
Result<StoreState> stateOf(SqliteDatabase& db, const std::string& dbPath)
{
    VISTELLO_ASSIGN_OR_RETURN(const std::int64_t schema, schemaVersion(db));
    if (schema > newestSchema()) {
        return Error::fromMessage("",
                                  "made by a newer version (schema " + std::to_string(schema) + ", this build knows " +
                                      std::to_string(newestSchema()) + "): left alone",
                                  dbPath);
    }
    // Every page is read: damage in a table no open reads (an album's members) counts as well.
    auto answer = quickCheck(db);
    if (!answer) {
        return std::move(answer).error();
    }
    if (*answer != "ok") {
        return StoreState::damaged;
    }
    VISTELLO_ASSIGN_OR_RETURN(const std::int64_t tables, countOf(db, StoreSql::kTableCount));
    return tables > 0 ? StoreState::whole : StoreState::damaged;
}

// What the library's store file is now. A store that is newer than this build, or that cannot be looked at for
// another reason than damage (a link at its name, no permission), is an error: nothing is rebuilt over it.
Result<StoreState> storeState(const LibraryFolder& library, const std::string& dbPath)
{
    struct stat info {};
    if (::fstatat(library.descriptor(), kStoreName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return StoreState::missing;
        }
        return Error::fromErrno(errno, "fstatat", dbPath);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error::fromMessage("", S_ISLNK(info.st_mode) ? "a symbolic link: left alone" : "not a file", dbPath);
    }
    auto db = SqliteDatabase::openReadOnly(dbPath, false);
    auto state = db ? stateOf(*db, dbPath) : Result<StoreState>(std::move(db).error());
    if (!state && sqliteFoundDamage(state.error())) {
        return StoreState::damaged;
    }
    return state;
}

// A store file being built beside the library's; removed (with SQLite's files beside it) unless taken.
class NewStore {
public:
    NewStore(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~NewStore()
    {
        if (!taken_) {
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
                ::unlinkat(folder_, (name_ + suffix).c_str(), 0);
            }
        }
    }
    NewStore(const NewStore&) = delete;
    NewStore& operator=(const NewStore&) = delete;

    const std::string& name() const { return name_; }
    void take() { taken_ = true; }

private:
    int folder_;
    std::string name_;
    bool taken_ = false;
};

// Checks that the file at `path` holds a whole library this build can use (for a backup to restore).
Result<void> checkBackup(SqliteDatabase& backup, const std::string& path)
{
    VISTELLO_ASSIGN_OR_RETURN(const std::int64_t schema, schemaVersion(backup));
    if (schema == 0) {
        return Error::fromMessage("", "holds no library", path);
    }
    if (schema > newestSchema()) {
        return Error::fromMessage("", "made by a newer version (schema " + std::to_string(schema) + ")", path);
    }
    auto answer = quickCheck(backup);
    if (!answer) {
        return std::move(answer).error();
    }
    if (*answer != "ok") {
        return Error::fromMessage("", "damaged (" + *answer + ")", path);
    }
    return Result<void>::success();
}

// The originals under "originals/" that no row of `db` names, in bucket order; what cannot be taken in `skipped`.
Result<std::vector<std::string>> unnamedOriginals(const LibraryFolder& library, SqliteDatabase& db,
                                                  std::vector<PHLibraryRecovery::Skipped>& skipped)
{
    std::set<std::string> named;
    std::set<std::string> identifiers;
    VISTELLO_ASSIGN_OR_RETURN(auto rows, db.prepare(StoreSql::kAssetPaths));
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, rows.step());
        if (!more) {
            break;
        }
        identifiers.insert(rows.columnText(0));
        named.insert(rows.columnText(1));
    }
    std::vector<std::string> found;
    struct stat info {};
    if (::fstatat(library.descriptor(), "originals", &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return found;
    }
    // A link at "originals" is an error naming it, never followed.
    VISTELLO_ASSIGN_OR_RETURN(const auto originals, library.folder({"originals"}));
    VISTELLO_ASSIGN_OR_RETURN(const auto buckets, LibraryFolder::entries(originals->descriptor(), originals->path()));
    for (const auto& entry : buckets) {
        const std::string bucketPath = originals->path() + "/" + entry.name;
        if (entry.kind != LibraryFolder::Kind::other) {
            skipped.push_back({bucketPath, entry.kind == LibraryFolder::Kind::link ? "a symbolic link: not followed"
                                                                                   : "not in a bucket folder"});
            continue;
        }
        auto bucket = library.folder({"originals", entry.name});
        if (!bucket) {
            skipped.push_back({bucketPath, bucket.error().reason()});
            continue;
        }
        VISTELLO_ASSIGN_OR_RETURN(const auto files, LibraryFolder::entries((*bucket)->descriptor(), bucketPath));
        for (const auto& file : files) {
            const std::string path = bucketPath + "/" + file.name;
            const std::string stored = "originals/" + entry.name + "/" + file.name;
            if (named.count(stored)) {
                continue;
            }
            if (file.kind != LibraryFolder::Kind::file) {
                skipped.push_back(
                    {path, file.kind == LibraryFolder::Kind::link ? "a symbolic link: not followed" : "not a file"});
            } else if (Originals::storedPathOf(file.name) != stored) {
                skipped.push_back({path, "not a name this library gives its originals"});
            } else if (identifiers.count(file.name.substr(0, 36) + "/L0/001")) {
                skipped.push_back({path, "its identifier belongs to another asset"});
            } else {
                found.push_back(stored);
            }
        }
    }
    return found;
}

// Builds the new store in the file `store.name()` of the library folder.
Result<void> buildStore(const LibraryFolder& library, const NewStore& store, const std::string& backupFile,
                        PHLibraryRecovery& report, const std::function<void(std::size_t, std::size_t)>& progress)
{
    const std::string path = library.path() + "/" + store.name();
    if (!backupFile.empty()) {
        VISTELLO_ASSIGN_OR_RETURN(auto backup, SqliteDatabase::openReadOnly(backupFile, false));
        VISTELLO_TRY(checkBackup(backup, backupFile));
        VISTELLO_TRY(writeBackup(backup, path));
    }
    VISTELLO_ASSIGN_OR_RETURN(auto db, SqliteDatabase::open(path, backupFile.empty()));
    VISTELLO_TRY(db.exec(StoreSql::kForeignKeys));
    VISTELLO_TRY(migrateStore(db, false));
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db));
    VISTELLO_ASSIGN_OR_RETURN(report.restored, countOf(db, StoreSql::kAssetCount));
    // Originals that adds staged and never moved into place: whether they were committed was in the lost store,
    // so each is placed and taken as an asset (a photo kept twice is better than one lost).
    VISTELLO_ASSIGN_OR_RETURN(const auto sweep, StagingArea::sweep(library, db, StagingArea::SweepMode::placeEvery));
    report.placed = sweep.recovered;
    VISTELLO_ASSIGN_OR_RETURN(const auto originals, unnamedOriginals(library, db, report.skipped));
    StoreChangeRequest request(db, library);
    for (std::size_t i = 0; i < originals.size(); ++i) {
        if (progress) {
            progress(i, originals.size());
        }
        if (auto adopted = request.adoptOriginal(originals[i]); adopted) {
            report.adopted.push_back(library.path() + "/" + originals[i]);
        } else if (request.failure()) {
            return *request.failure();
        } else {
            report.skipped.push_back({library.path() + "/" + originals[i], adopted.error().reason()});
        }
    }
    if (progress) {
        progress(originals.size(), originals.size());
    }
    // A store of its own: processes that knew the old one read this one whole instead of applying its log.
    VISTELLO_ASSIGN_OR_RETURN(const std::string identity, makeLocalIdentifier(""));
    VISTELLO_ASSIGN_OR_RETURN(auto renamed, db.prepare(StoreSql::kSetLibraryIdentity));
    VISTELLO_TRY(renamed.bind(1, identity).run());
    VISTELLO_TRY(db.exec(StoreSql::kBumpGeneration));
    return tx.commit();
}

Result<void> synchronize(int folder, const std::string& name, const std::string& path)
{
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file || ::fsync(file.get()) != 0) {
        return Error::fromErrno(errno, "fsync", path);
    }
    return Result<void>::success();
}

// Puts the new store in place of the old one, which is kept as `kept` with its log. A log is kept even without
// its file: SQLite would read it into the new file and damage it. The log moves first, then one atomic exchange
// swaps the files. Answers whether anything was kept.
Result<bool> swapIn(const LibraryFolder& library, const NewStore& store, bool oldExists, const std::string& kept)
{
    const int at = library.descriptor();
    const std::string folder = library.path() + "/";
    VISTELLO_TRY(synchronize(at, store.name(), folder + store.name()));
    bool keptAny = oldExists;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = std::string(kStoreName) + suffix;
        if (::renameat2(at, from.c_str(), at, (kept + suffix).c_str(), RENAME_NOREPLACE) == 0) {
            keptAny = true;
        } else if (errno != ENOENT) {
            const std::string path = folder + from;
            return Error::fromErrno(errno, "renameat2", path).within("keeping " + path);
        }
    }
    if (!oldExists) {
        if (::renameat2(at, store.name().c_str(), at, kStoreName, RENAME_NOREPLACE) != 0) {
            return Error::fromErrno(errno, "renameat2", folder + kStoreName);
        }
    } else {
        if (::renameat2(at, store.name().c_str(), at, kStoreName, RENAME_EXCHANGE) != 0) {
            return Error::fromErrno(errno, "renameat2", folder + kStoreName).within("putting the new store in place");
        }
        if (::renameat2(at, store.name().c_str(), at, kept.c_str(), RENAME_NOREPLACE) != 0) {
            return Error::fromErrno(errno, "renameat2", folder + store.name())
                .within("the new store is in place; the old one is " + folder + store.name());
        }
    }
    VISTELLO_TRY(synchronize(at, ".", library.path()));
    return keptAny;
}

Result<PHLibraryRecovery> recoverLibrary(const std::string& folder, const std::string& backupFile,
                                         const std::function<void(std::size_t, std::size_t)>& progress)
{
    PHLibraryRecovery report;
    VISTELLO_ASSIGN_OR_RETURN(const auto library, LibraryFolder::open(folder));
    const std::string dbPath = folder + "/" + kStoreName;
    if (::faccessat(library->descriptor(), ".", W_OK, AT_EACCESS) != 0) {
        return Error::fromMessage("", "read-only library " + folder);
    }
    VISTELLO_ASSIGN_OR_RETURN(const StoreState state, storeState(*library, dbPath));
    if (state == StoreState::whole && backupFile.empty()) {
        return Error::fromMessage("",
                                  "is whole: rebuilding it would forget albums and favourites, so nothing was done "
                                  "(`photolib check` looks for other faults; `recover --from-backup FILE` restores "
                                  "a backup)",
                                  dbPath);
    }
    struct stat info {};
    if (state == StoreState::missing &&
        ::fstatat(library->descriptor(), "originals", &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::fromMessage("", "no library here (no store and no originals)", folder);
    }
    // One recover at a time; the new stores that recovers which ended half way (interrupted, killed) left
    // behind are theirs, and go.
    VISTELLO_ASSIGN_OR_RETURN(const FileDescriptor lock, recoverLock(*library));
    VISTELLO_ASSIGN_OR_RETURN(const auto entries, LibraryFolder::entries(library->descriptor(), folder));
    for (const auto& entry : entries) {
        if (entry.kind == LibraryFolder::Kind::file && entry.name.rfind(kNewStorePrefix, 0) == 0) {
            ::unlinkat(library->descriptor(), entry.name.c_str(), 0);
        }
    }
    const std::string stamp = utcTimeStamp();
    const std::string name = std::string(kNewStorePrefix) + stamp;
    if (const int found =
            ::fstatat(library->descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : errno;
        found != ENOENT) {
        return Error::fromErrno(found, "fstatat", folder + "/" + name).within("cannot start a new store");
    }
    NewStore store(library->descriptor(), name);
    VISTELLO_TRY(buildStore(*library, store, backupFile, report, progress));
    const std::string kept =
        std::string(kStoreName) + (state == StoreState::whole ? ".replaced-" : ".damaged-") + stamp;
    VISTELLO_ASSIGN_OR_RETURN(const bool keptAny, swapIn(*library, store, state != StoreState::missing, kept));
    store.take();
    if (keptAny) {
        report.kept = folder + "/" + kept;
    }
    return report;
}

} // namespace

PHLibraryRecovery PHLibraryRecovery::run(const std::string& libraryPath, const std::string& backupFile,
                                         const std::function<void(std::size_t, std::size_t)>& progress)
{
    const std::string folder = fs::absolute(libraryPath).lexically_normal().string();
    const std::string backup = backupFile.empty() ? std::string() : fs::absolute(backupFile).string();
    auto recovered = recoverLibrary(folder, backup, progress);
    if (!recovered) {
        throw std::runtime_error("photo library " + libraryPath + ": " + recovered.error().describe());
    }
    return std::move(recovered).value();
}
