/*
 * Compares what the store's rows say with the files found in the library folder, puts things right
 * when asked to, and gives the command-line tools a few helpers for file sizes, backups and time
 * text. PHLibraryCheck::run hands a normalised path to checkLibrary, which works inside one
 * transaction: leftovers in staging first, then the list counts, the rows, the tree under
 * "originals", and last the thumbnails. Each step adds to one report and may use sets filled by
 * earlier ones, so their order matters. Failures travel as Result values and become exceptions
 * only in the public functions.
 */
#include "Photos/PHLibraryCheck.hpp"

#include "OriginalsStore.hpp"
#include "Sqlite.hpp"
#include "StoreSchema.hpp"
#include "StoreStatements.hpp"
#include "ThumbnailStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

using vistello::clearFailure;
using vistello::Error;
using vistello::notedFailure;
using vistello::noteFailure;
using vistello::Result;

namespace fs = std::filesystem;

namespace {

// Moves the file `name` of the open bucket into "recovered/" under a name not taken there; its new path.
Result<std::string> recover(const LibraryFolder& library, int bucket, const std::string& from, const std::string& name)
{
    // Both ends of the rename are open folders plus a bare name, so no path is resolved again
    // during the move. `from` only serves the error texts.
    VISTELLO_ASSIGN_OR_RETURN(const auto recovered, library.folder({"recovered"}, 0777));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // For "a.jpg" the names tried are "a.jpg", "1-a.jpg", "2-a.jpg" and so on up to
        // "999-a.jpg".
        const std::string target = attempt == 0 ? name : std::to_string(attempt) + "-" + name;
        // RENAME_NOREPLACE makes the kernel refuse a taken name with EEXIST in the same step as
        // the move. A separate look beforehand would leave a gap in which another file could
        // appear there and be overwritten.
        if (::renameat2(bucket, name.c_str(), recovered->descriptor(), target.c_str(), RENAME_NOREPLACE) == 0) {
            return recovered->path() + "/" + target;
        }
        // Only a taken name is worth another try; any other error would come back for the next
        // name too, so it ends the move.
        if (errno != EEXIST) {
            return Error::fromErrno(errno, "renameat2", from).within("moving " + from + " to " + recovered->path());
        }
    }
    // Reached when all 1000 names were taken; the file is still in its old place then.
    return Error::fromErrno(EEXIST, "renameat2", from).within("moving " + from + " to " + recovered->path());
}

// The pictures and videos of the store: the stored path and content hash of their originals.
Result<std::map<std::string, std::pair<std::string, std::int64_t>>> assetContents(SqliteDatabase& db)
{
    // Rows of other media types are left out on purpose: thumbnails are not expected for them, so
    // they are never listed as missing, and a thumbnail row naming one counts as stale.
    VISTELLO_ASSIGN_OR_RETURN(
        auto st, db.prepare("SELECT identifier, original, content_hash FROM assets WHERE media_type IN (1, 2)"));
    std::map<std::string, std::pair<std::string, std::int64_t>> contents;
    for (;;) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            return contents;
        }
        contents.emplace(st.columnText(0), std::make_pair(st.columnText(1), st.columnInt(2)));
    }
}

// Thumbnails missing and stale. A thumbnail file that cannot be read is reported, never a reason to fail the check.
Result<void> checkThumbnails(const LibraryFolder& library, SqliteDatabase& db, bool repair, PHLibraryCheck& report)
{
    // `current` collects the assets whose thumbnails fit. It stays empty when there is no
    // thumbnail file, and then every picture and video is reported as missing its thumbnails.
    VISTELLO_ASSIGN_OR_RETURN(const auto contents, assetContents(db));
    std::set<std::string> current;
    struct stat info {};
    if (::fstatat(library.descriptor(), ThumbnailStore::kFileName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A check that only reports changes nothing, a damaged thumbnail file included.
        auto store = ThumbnailStore::open(library, repair);
        // A failed open is turned into a failed read, so both end up in thumbnailProblem below and
        // the check goes on with no rows.
        auto read = store ? (*store)->rows() : Result<std::vector<ThumbnailStore::Row>>(store.error());
        if (!read) {
            report.thumbnailProblem = read.error().describe();
        }
        std::set<std::string> stale;
        const auto rows = read ? std::move(read).value() : std::vector<ThumbnailStore::Row>();
        const ThumbnailStore::Row* last = nullptr; // the rows of one asset come together and share their source
        bool lastFit = false;
        for (const auto& row : rows) {
            // The fit is worked out once for each run of rows with the same asset and source, then
            // reused. For rows A/s1, A/s1, A/s2 it is computed for the first and the third. `last`
            // points into `rows`, which must therefore not change during the loop.
            if (!last || last->identifier != row.identifier || !(last->source == row.source)) {
                const auto asset = contents.find(row.identifier);
                // A row whose asset is no longer in the store, or is not a picture or video, has
                // nothing to fit and is stale.
                lastFit = asset != contents.end() &&
                          thumbnailsFit(library, asset->second.first, asset->second.second, row.source);
                last = &row;
            }
            (lastFit ? current : stale).insert(row.identifier);
        }
        // An asset with both fitting and unfitting rows is in both sets; stale wins, because
        // drop() is given whole assets and not single rows. If the asset is still in the store it
        // is then listed as missing thumbnails as well as stale.
        for (const auto& identifier : stale) {
            current.erase(identifier);
        }
        report.thumbnailsStale.assign(stale.begin(), stale.end());
        if (repair && !stale.empty() && store) {
            // A failed drop is only noted in the report. The stale list keeps what was found,
            // whether or not it was dropped.
            if (auto dropped = (*store)->drop(report.thumbnailsStale); !dropped) {
                report.thumbnailProblem = dropped.error().describe();
            }
        }
    }
    for (const auto& [identifier, original] : contents) {
        if (!current.count(identifier)) {
            report.thumbnailsMissing.push_back(identifier);
        }
    }
    return Result<void>::success();
}

Result<PHLibraryCheck> checkLibrary(const std::string& folder, bool repair)
{
    PHLibraryCheck report;
    VISTELLO_ASSIGN_OR_RETURN(const auto library, LibraryFolder::open(folder));
    const std::string dbPath = (fs::path(folder) / "library.sqlite").string();
    // A library this process cannot change is checked without writing anything, and not repaired.
    const bool writable = storeIsWritable(*library);
    if (!writable && repair) {
        return Error::fromMessage("", "read-only library " + folder);
    }
    VISTELLO_ASSIGN_OR_RETURN(auto db, openStoreFile(*library, dbPath, writable));
    // A store that is empty, damaged or newer than this build says nothing about which files are orphans.
    VISTELLO_TRY(checkStore(db, *library, StoreUse::check));
    // A write transaction even for a plain check: no add may commit between listing files and rows.
    VISTELLO_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db, writable ? SqliteTransaction::Kind::immediate
                                                                             : SqliteTransaction::Kind::deferred));
    // This comes before the rows are compared with the disk: on a repair, files of committed
    // assets have been moved to their place by the time kindOf() looks for them.
    VISTELLO_ASSIGN_OR_RETURN(
        auto sweep,
        StagingArea::sweep(*library, db, repair ? StagingArea::SweepMode::full : StagingArea::SweepMode::report));
    report.recovered = sweep.recovered;
    report.staged = sweep.removed;
    report.busy = sweep.busy;
    // The report keeps the lists found wrong here, even when the counts are rebuilt right after.
    VISTELLO_ASSIGN_OR_RETURN(report.miscounted, miscountedLists(db));
    if (repair && !report.miscounted.empty()) {
        VISTELLO_TRY(rebuildCounts(db));
    }
    // A sweep that only reports moves nothing, so these files are still in staging and their
    // places are empty. The set keeps them from being reported as missing too.
    std::set<std::string> recovering(sweep.recovered.begin(), sweep.recovered.end());
    // A running add moves its originals into place just after its commit: not missing, only early.
    std::set<std::string> inFlight;
    if (!sweep.busy.empty()) {
        for (const auto& busy : sweep.busy) {
            // The owner may finish and remove its folder at any moment, so a folder that cannot be
            // opened or listed counts as empty and is not an error.
            auto area = library->folder({"staging", fs::path(busy).filename().string()});
            auto names = area ? LibraryFolder::entries((*area)->descriptor(), busy)
                              : Result<std::vector<LibraryFolder::Entry>>(std::vector<LibraryFolder::Entry>());
            for (const auto& entry : names ? *names : std::vector<LibraryFolder::Entry>()) {
                // The bare file name is enough, since a staged file already bears the name it will
                // have under "originals".
                inFlight.insert(entry.name);
            }
        }
    }
    std::set<std::string> named;
    VISTELLO_ASSIGN_OR_RETURN(auto st, db.prepare(StoreSql::kAssetPaths));
    while (true) {
        VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
        if (!more) {
            break;
        }
        const std::string stored = st.columnText(1);
        // Such a path is listed without looking at the file it names, and does not enter `named`.
        if (!Originals::isOwnPath(stored)) {
            report.outside.push_back({st.columnText(0), stored});
            continue;
        }
        std::string path = folder;
        path += "/";
        path += stored;
        // The walk over the buckets looks its files up here by exact text, so both places must
        // spell a path the same way, as in "/lib/originals/AB/AB12.jpg". It is entered before the
        // file is looked at, so a row claims its path whatever is found there.
        named.insert(path);
        auto kind = library->kindOf(stored);
        // ELOOP and ENOTDIR speak of a folder on the way to the file. Any other error leaves open
        // whether the file exists, so the check stops rather than call it missing.
        if (!kind && kind.error().code != ELOOP && kind.error().code != ENOTDIR) {
            return std::move(kind).error();
        }
        if (!kind) {
            // A link at "originals" or the bucket: said once, below.
            continue;
        }
        // Anything at the path that is neither a link nor one of the kinds told apart here,
        // Kind::other, goes into the same list as the links.
        if (*kind == LibraryFolder::Kind::link || *kind == LibraryFolder::Kind::other) {
            report.links.push_back(path);
        } else if (*kind == LibraryFolder::Kind::missing && !recovering.count(path) &&
                   !inFlight.count(fs::path(path).filename().string())) {
            report.missing.push_back({st.columnText(0), path});
        }
    }
    // Every file under originals/ is looked at where it is, never through a link: a link at "originals" or at a
    // bucket is an error naming it, a link in a bucket is reported and left alone.
    struct stat info {};
    if (::fstatat(library->descriptor(), "originals", &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        // Nothing behind the link is walked, so no file there can be taken for an orphan and
        // moved.
        report.links.push_back(folder + "/originals");
    } else if (::fstatat(library->descriptor(), "originals", &info, AT_SYMLINK_NOFOLLOW) == 0) {
        VISTELLO_ASSIGN_OR_RETURN(const auto originals, library->folder({"originals"}));
        VISTELLO_ASSIGN_OR_RETURN(const auto buckets,
                                  LibraryFolder::entries(originals->descriptor(), originals->path()));
        for (const auto& entry : buckets) {
            const std::string bucketPath = originals->path() + "/" + entry.name;
            if (entry.kind == LibraryFolder::Kind::link) {
                report.links.push_back(bucketPath);
                continue;
            }
            if (entry.kind == LibraryFolder::Kind::file) {
                // Only noted here; the pass after the walk moves it, since recover() needs the
                // descriptor of the folder the file is in.
                report.orphans.push_back(bucketPath);
                continue;
            }
            auto bucket = library->folder({"originals", entry.name});
            if (!bucket) {
                continue; // a device or the like: nothing of ours
            }
            // The names are all read before the first file is moved, so the renames below cannot
            // disturb the listing.
            VISTELLO_ASSIGN_OR_RETURN(const auto files, LibraryFolder::entries((*bucket)->descriptor(), bucketPath));
            for (const auto& file : files) {
                const std::string path = bucketPath + "/" + file.name;
                if (file.kind == LibraryFolder::Kind::link) {
                    // A link at a path some row names was already reported while the rows were
                    // read.
                    if (!named.count(path)) {
                        report.links.push_back(path);
                    }
                } else if (file.kind == LibraryFolder::Kind::file && !named.count(path)) {
                    report.orphans.push_back(path);
                    if (repair) {
                        VISTELLO_ASSIGN_OR_RETURN(const std::string moved,
                                                  recover(*library, (*bucket)->descriptor(), path, file.name));
                        report.recoveredOrphans.push_back(moved);
                    }
                }
            }
        }
    }
    if (repair) {
        // Files straight under originals/ (no bucket) are moved too.
        for (const auto& orphan : report.orphans) {
            // Orphans from a bucket have "originals/XX" as their parent and were moved during the
            // walk; moving them again would fail. As these come last, recoveredOrphans need not be
            // in the same order as orphans.
            if (fs::path(orphan).parent_path() == fs::path(folder) / "originals") {
                VISTELLO_ASSIGN_OR_RETURN(const auto originals, library->folder({"originals"}));
                VISTELLO_ASSIGN_OR_RETURN(const std::string moved, recover(*library, originals->descriptor(), orphan,
                                                                           fs::path(orphan).filename().string()));
                report.recoveredOrphans.push_back(moved);
            }
        }
        // Set on every repair that gets this far, even if nothing needed changing.
        report.repaired = true;
    }
    VISTELLO_TRY(checkThumbnails(*library, db, repair && writable, report));
    // Held open until now so that the thumbnails are compared with the same rows as the files.
    // Files already moved do not depend on this commit.
    VISTELLO_TRY(tx.commit());
    return report;
}

} // namespace

PHLibraryCheck PHLibraryCheck::run(const std::string& libraryPath, bool repair)
{
    // "." and ".." are taken out by text alone, without following links: from "/home/data",
    // "../photos/./main" becomes "/home/photos/main".
    const std::string folder = fs::absolute(libraryPath).lexically_normal().string();
    auto checked = checkLibrary(folder, repair);
    if (!checked) {
        // This entry's callers (the command-line tools) take a failure as an exception naming the library.
        noteFailure(checked.error());
        throw std::runtime_error("photo library " + libraryPath + ": " + checked.error().describe());
    }
    return std::move(checked).value();
}

// Meant to be called before a read whose outcome matters, so that readFailure() afterwards does
// not give a failure noted earlier.
void PHCommandSupport::clearReadFailure()
{
    clearFailure();
}

std::optional<std::string> PHCommandSupport::readFailure()
{
    if (auto noted = notedFailure()) {
        return noted->describe();
    }
    return std::nullopt;
}

// `problem` is written only when no size is returned. An empty file gives 0, which is a size and
// not a failure.
std::optional<std::uint64_t> PHCommandSupport::originalFileSize(const std::string& path, std::string& problem)
{
    if (path.empty()) {
        problem = "stored path outside the library";
        return std::nullopt;
    }
    auto file = Originals::openForReading(path);
    struct stat info {};
    // The size is asked of the open descriptor, so it belongs to the very file that was opened,
    // even if the path is given to another one meanwhile.
    if (file && ::fstat(file->get(), &info) == 0) {
        return static_cast<std::uint64_t>(info.st_size);
    }
    const int code = file ? errno : file.error().code;
    problem = code == ENOENT ? "missing" : code == ELOOP ? "a symbolic link: not read" : file.error().reason();
    return std::nullopt;
}

std::string PHCommandSupport::backupLibrary(const std::string& libraryPath, const std::string& file)
{
    const std::string folder = fs::absolute(libraryPath).lexically_normal().string();
    std::string target = file.empty() ? folder + "/library.sqlite.backup-" + utcTimeStamp() : file;
    // The lambda is called on the spot. It gives the macros a function returning Result to leave
    // early from, which this one, returning a string, cannot be. A store that fails checkStore()
    // is not backed up.
    auto written = [&]() -> Result<void> {
        VISTELLO_ASSIGN_OR_RETURN(const auto library, LibraryFolder::open(folder));
        VISTELLO_ASSIGN_OR_RETURN(auto db, SqliteDatabase::open(folder + "/library.sqlite", false, true));
        VISTELLO_TRY(checkStore(db, *library, StoreUse::check));
        return writeBackup(db, target);
    }();
    if (!written) {
        noteFailure(written.error());
        throw std::runtime_error("photo library " + libraryPath + ": " + written.error().describe());
    }
    return target;
}

bool PHCommandSupport::standardErrorIsTerminal()
{
    return ::isatty(2) == 1;
}

namespace {

// "2024-05-01 14:03:22 +02:00": a broken-down time and its offset east of UTC.
std::string formattedTime(const std::tm& t, long offset)
{
    char text[64];
    // The sign is printed apart, so the division must work on a positive number: -12600 gives 3
    // hours and 210 % 60 = 30 minutes, "-03:30", where the raw value would print a second minus
    // before the minutes.
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld:%02ld", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60);
    return text;
}

} // namespace

std::string PHCommandSupport::localTimeText(double unixSeconds)
{
    // Must come before the cast below, as converting NaN, an infinity or a value too large for
    // time_t is undefined. The limit is roughly 3,170 years either side of 1970.
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e11) {
        return "-";
    }
    // floor() and not a plain cast, which rounds towards zero: -0.5 belongs to second -1, the last
    // one of 1969 in UTC, and not to second 0.
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) {
        return "-";
    }
    // tm_gmtoff is the offset in force at that moment, so summer and winter times of one zone show
    // different offsets.
    return formattedTime(local, local.tm_gmtoff);
}

// With an offset, the time is shown as clocks there had it, whatever zone this machine is in: 0
// with 7200 becomes second 7200, read as UTC 02:00:00, and gives "1970-01-01 02:00:00 +02:00".
// Without one, the local zone is used.
std::string PHCommandSupport::timeText(double unixSeconds, std::optional<int> offsetSeconds)
{
    constexpr int kDay = 86400;
    if (!offsetSeconds) {
        return localTimeText(unixSeconds);
    }
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e11 || *offsetSeconds < -kDay ||
        *offsetSeconds > kDay) {
        return "-";
    }
    // The wall clock at that offset, read as if it were UTC.
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds)) + *offsetSeconds;
    std::tm wall{};
    if (!::gmtime_r(&seconds, &wall)) {
        return "-";
    }
    // The offset is already in the clock time; it is passed on only to be printed.
    return formattedTime(wall, *offsetSeconds);
}

std::string PHCommandSupport::offsetText(int offsetSeconds)
{
    // Widened before the sign is turned, because the lowest int has no positive counterpart in
    // int.
    const long magnitude = offsetSeconds < 0 ? -static_cast<long>(offsetSeconds) : offsetSeconds;
    char text[16];
    // 19800 gives 5 hours and 330 % 60 = 30 minutes, "+05:30". The hours keep their last two
    // digits, so the text has the same six characters for any int.
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', magnitude / 3600 % 100,
                  magnitude / 60 % 60);
    return text;
}
