#pragma once

#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The consistency check of a store-backed library folder (`photolib check`): originals on disk that no
// asset names (orphans), assets whose original is gone (missing), and staging folders left by adds that
// were interrupted. Run on a library that PHPhotoLibrary::openLibraryAtPath has opened (so its schema
// is current).
struct PHLibraryCheck {
    struct Missing {
        std::string localIdentifier;
        std::string path;
    };
    std::vector<std::string> orphans;          // files under originals/ no asset names
    std::vector<std::string> recoveredOrphans; // where repair moved them (under recovered/), in the same order
    std::vector<Missing> missing;              // assets whose original file does not exist
    std::vector<Missing> outside;              // assets whose stored path is not the library's (never opened)
    std::vector<std::string> links;            // links (or other non-files) where an original or a bucket is
    std::vector<std::string> staged;           // files in staging folders of processes that are gone
    std::vector<std::string> recovered;        // staged originals of committed assets (moved in by repair)
    std::vector<std::string> busy;             // staging folders of adds still running (left alone)
    std::vector<std::string> miscounted;       // lists whose kept counts disagree with their rows (rebuilt by repair)
    // Thumbnails (in "thumbnails.sqlite"): assets that have none made of their original (`photolib thumbs`
    // makes them), and the identifiers of thumbnails whose asset is gone or whose original changed (repair
    // drops them). `thumbnailProblem` says why the thumbnail file could not be read, when it could not.
    std::vector<std::string> thumbnailsMissing;
    std::vector<std::string> thumbnailsStale;
    std::string thumbnailProblem;
    bool repaired = false;

    // With `repair`: staged originals of committed assets are moved into place, other staged files removed,
    // orphans moved into the library's "recovered/" folder (never deleted: they may be a user's photos), and
    // the kept counts of the lists built again from the rows (programs that have the library open see them
    // when they open it again).
    // Missing originals cannot be repaired (remove those assets, or put the files back). Nothing is looked at
    // through a link. Throws std::runtime_error naming the folder when the library cannot be read, or when its
    // store is empty, damaged or newer than this build (then nothing is changed).
    static PHLibraryCheck run(const std::string& libraryPath, bool repair);
};

// Making the thumbnails a library lacks (`photolib thumbs`): assets added before the library kept thumbnails,
// those whose thumbnails were dropped, and all of them after a damaged thumbnail file was set aside. Resumable:
// what is stored stays (each few assets are committed as they are made), so an interrupted run goes on where it
// stopped. Decodes on every core.
struct PHThumbnails {
    struct Failed {
        std::string localIdentifier;
        std::string reason;
    };
    std::size_t made = 0;         // assets given thumbnails now
    std::size_t present = 0;      // assets that had theirs already
    std::vector<Failed> failed;   // assets whose original could not be read or decoded
    std::size_t staleDropped = 0; // thumbnails of assets gone or of a changed original, dropped
    std::string setAside;         // where a damaged thumbnail file was moved, when one was

    // `progress` (may be empty) hears how many of how many assets are done, on the calling thread; when
    // `stop` is given and becomes true the run ends after the assets under way (what is made is kept).
    // Throws std::runtime_error naming the library when its store cannot be read or the thumbnail file cannot be
    // made (a read-only library, a link where it should be).
    static PHThumbnails build(const std::string& libraryPath,
                              const std::function<void(std::size_t, std::size_t)>& progress = {},
                              const std::atomic<bool>* stop = nullptr);
};

// Rebuilding a library's store (`photolib recover`) when it was emptied, damaged or lost: from the originals in
// the folder (each probed and hashed as an add would; albums, favourites and access decisions are gone), or from
// a backup plus the originals the backup does not name. Run it while no other program uses the library.
struct PHLibraryRecovery {
    struct Skipped {
        std::string path;
        std::string reason;
    };
    std::string kept;                 // where the store it replaced (or only its log) is now; empty when neither was
    std::int64_t restored = 0;        // assets the backup brought back
    std::vector<std::string> placed;  // originals that interrupted adds had left in staging, moved into place
    std::vector<std::string> adopted; // originals in the folder that are assets again
    std::vector<Skipped> skipped;     // files under originals/ not taken (left where they are)

    // Builds the new store beside the old one, keeps the old file (and its log) as "library.sqlite.damaged-<UTC
    // time>" (".replaced-" when it was whole) and puts the new one in its place in one atomic step. Refuses, and
    // changes nothing, when the store is whole and no backup is given, when it is newer than this build or is not a
    // file, when the library is read-only, and when the backup is not a whole library. `progress` (may be empty)
    // hears how many of how many originals were read. Throws std::runtime_error naming the library.
    static PHLibraryRecovery run(const std::string& libraryPath, const std::string& backupFile,
                                 const std::function<void(std::size_t, std::size_t)>& progress = {});
};

// What photolib needs from the system that its own code does not reach directly.
namespace PHCommandSupport {
// Whether standard error is a terminal (progress is shown only there).
bool standardErrorIsTerminal();
// Forgets the last failure to read the library noted on this thread; then the description of one noted since,
// if any (a fetch that met a damaged or unreadable store answers what it had before, and notes why).
void clearReadFailure();
std::optional<std::string> readFailure();
// The size of the original file at `path`, read without following a link inside its library; nullopt when it
// cannot be read, with why in `problem` ("missing", "a symbolic link: not read", ...).
std::optional<std::uint64_t> originalFileSize(const std::string& path, std::string& problem);
// Writes a copy of the library's database to the new file `file` (default, when empty: beside it, as
// "library.sqlite.backup-<UTC time>"); answers the file written. Throws std::runtime_error naming the
// library or the file when the store cannot be read or the file cannot be made (an existing one is refused).
std::string backupLibrary(const std::string& libraryPath, const std::string& file);
// The assets of the library, or of `collection` when it is given, in the order a fetch of them gives, read from the
// store row by row in one read transaction (one version of the library): `row` hears each with its position in
// the list and the offset from UTC (seconds east) its capture time was written in, when the file wrote one; nothing
// is kept, so a listing of any size takes the same memory. The assets carry no original path. Throws
// std::runtime_error naming the library when the store cannot be read (emptied, damaged, missing).
void listAssets(const std::string& libraryPath, const std::shared_ptr<PHAssetCollection>& collection,
                const std::function<void(const PHAsset&, std::int64_t, std::optional<int>)>& row);
// How many assets each album holds, smart albums included, by local identifier, from the counts the store
// keeps as its rows change, in one read transaction. Albums without members are left out. Throws as listAssets does.
std::map<std::string, std::int64_t> assetCounts(const std::string& libraryPath);
// The local identifiers of the user albums the asset `assetIdentifier` is in, read from the store's member index
// (finding them through fetches builds every album's list). Throws as listAssets does.
std::vector<std::string> albumsOfAsset(const std::string& libraryPath, const std::string& assetIdentifier);
// What an asset's metadata named when it was added, beside its record: empty or none when not known.
struct AssetDetails {
    std::string cameraMake;
    std::string cameraModel;
    std::string lensModel;
    std::optional<double> latitude; // degrees, north and east positive; both or neither
    std::optional<double> longitude;
    std::optional<int> creationOffset; // seconds east of UTC the capture time was written in, when known
};
// The details of the asset `assetIdentifier` (none for an asset the store does not have). Throws as listAssets
// does.
AssetDetails assetDetails(const std::string& libraryPath, const std::string& assetIdentifier);
// A point in time (seconds since 1970) in the local time zone with its offset: "2024-05-01 14:03:22 +02:00".
std::string localTimeText(double unixSeconds);
// As localTimeText, at `offsetSeconds` east of UTC when given (the zone a camera wrote the time in).
std::string timeText(double unixSeconds, std::optional<int> offsetSeconds);
// "+02:00" for 7200 seconds east of UTC.
std::string offsetText(int offsetSeconds);
} // namespace PHCommandSupport
