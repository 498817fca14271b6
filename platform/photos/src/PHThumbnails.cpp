/*
 * Brings a library's thumbnail store in line with its originals: entries that no longer match are
 * dropped, then whatever is missing is made in batches. The database is read once into a list, the
 * thumbnail store's rows cut that list down to the work left, and worker threads decode it one
 * batch at a time. Workers touch only the originals and their own result slot; the calling thread
 * alone writes the store, the report and the progress. A failure in one asset is noted in the
 * report and the run goes on, while a failure of the library or a store ends it, as an exception
 * at the public entry.
 */
#include "Foundation/NSURL.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/VideoPosterFrame.hpp"
#include "OriginalsStore.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Sqlite.hpp"
#include "StoreSchema.hpp"
#include "ThumbnailStore.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::Result;

namespace fs = std::filesystem;

namespace {

struct Pending {
    std::string identifier;
    // Relative to the library folder.
    std::string stored;
    std::int64_t contentHash = 0;
    bool video = false;
};

// Assets made in one transaction: a run cut short keeps all but the last few.
constexpr std::size_t kBatch = 64;
// Pictures larger than this are not read into memory (no camera makes one).
constexpr std::int64_t kMaxPictureBytes = std::int64_t{1} << 30;

// Reads exactly `size` bytes or fails. `size` must not be negative, as the cast would turn it into
// a huge allocation; zero gives an empty vector without a read.
Result<std::vector<std::uint8_t>> readWhole(int fd, std::int64_t size, const std::string& path)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // pread may return less than asked: with 10 bytes wanted and 6 read, the next turn asks for 4
    // at offset 6.
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 means the file ended before `size`; errno is not set then, so EIO stands
        // in for it.
        if (n <= 0) {
            return Error::fromErrno(n < 0 ? errno : EIO, "read", path);
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// One asset's thumbnails, from its original opened inside the library (never through a link).
Result<ThumbnailStore::Entry> thumbnailsOf(const LibraryFolder& library, const Pending& asset)
{
    const std::string path = library.path() + "/" + asset.stored;
    // Held open to the end of the function, so that size, bytes and video frames come from the
    // same file even if its name is replaced meanwhile.
    VISTELLO_ASSIGN_OR_RETURN(const FileDescriptor file, library.openOriginal(asset.stored));
    VISTELLO_ASSIGN_OR_RETURN(ThumbnailSource source, thumbnailSourceOf(file.get(), path));
    // The hash comes from the asset's database row, not from the bytes read here; the later check
    // for current thumbnails takes it from that row too.
    source.contentHash = asset.contentHash;
    std::vector<Thumbnail> thumbnails;
    if (asset.video) {
        // The decoder wants a URL, so it gets the path of the open descriptor, which is valid only
        // while `file` is open.
        auto frame = vistello::videoPosterFrame(NSURL::fileURLWithPath("/proc/self/fd/" + std::to_string(file.get())),
                                                static_cast<std::size_t>(ThumbnailStore::kLargestSide));
        if (!frame) {
            return Error::fromMessage("decoding", "no frame", path);
        }
        VISTELLO_ASSIGN_OR_RETURN(thumbnails, makeThumbnails(*frame));
    } else {
        if (source.size > kMaxPictureBytes) {
            return Error::fromMessage("reading", "too large for a picture", path);
        }
        VISTELLO_ASSIGN_OR_RETURN(const auto bytes, readWhole(file.get(), source.size, path));
        VISTELLO_ASSIGN_OR_RETURN(thumbnails, makeThumbnails(bytes));
    }
    return ThumbnailStore::Entry{asset.identifier, source, std::move(thumbnails)};
}

Result<PHThumbnails> buildThumbnails(const std::string& folder,
                                     const std::function<void(std::size_t, std::size_t)>& progress,
                                     const std::atomic<bool>* stop)
{
    PHThumbnails report;
    VISTELLO_ASSIGN_OR_RETURN(const auto library, LibraryFolder::open(folder));
    if (!storeIsWritable(*library)) {
        return Error::fromMessage("", "read-only library " + folder);
    }
    VISTELLO_ASSIGN_OR_RETURN(auto db, openStoreFile(*library, folder + "/library.sqlite", true));
    VISTELLO_TRY(checkStore(db, *library, StoreUse::check));
    std::vector<Pending> assets;
    {
        VISTELLO_ASSIGN_OR_RETURN(
            auto st,
            db.prepare("SELECT identifier, original, content_hash, media_type FROM assets WHERE media_type IN (1, 2) "
                       "ORDER BY id"));
        for (;;) {
            VISTELLO_ASSIGN_OR_RETURN(const bool more, st.step());
            if (!more) {
                break;
            }
            assets.push_back({st.columnText(0), st.columnText(1), st.columnInt(2), st.columnInt(3) == 2});
        }
    }
    std::unique_ptr<ThumbnailStore> store;
    // Goes round again only after a damaged store was set aside. Damage found on the second
    // attempt is returned as an error by the check of `rows`.
    for (int attempt = 0; !store; ++attempt) {
        VISTELLO_ASSIGN_OR_RETURN(store, ThumbnailStore::open(*library));
        // A file that opens but whose pages are damaged is set aside and made anew, once.
        auto rows = store->rows();
        if (!rows && sqliteFoundDamage(rows.error()) && attempt == 0) {
            // Takes the store object itself, so it has to come before the reset.
            report.setAside = ThumbnailStore::setAside(*library, *store);
            store.reset();
            continue;
        }
        VISTELLO_TRY(rows);
        // An asset's thumbnails are current when every row of it was made of its original as it is now.
        std::map<std::string, const Pending*> byIdentifier;
        // The map points into `assets`, so it must not be used after the erase below moves the
        // elements.
        for (const auto& asset : assets) {
            byIdentifier.emplace(asset.identifier, &asset);
        }
        std::map<std::string, bool> fits;
        const ThumbnailStore::Row* last = nullptr; // the rows of one asset come together and share their source
        bool lastFit = false;
        for (const auto& row : *rows) {
            // The original is checked once per run of rows with equal identifier and source: an
            // asset with three such rows costs one check.
            if (!last || last->identifier != row.identifier || !(last->source == row.source)) {
                const auto asset = byIdentifier.find(row.identifier);
                lastFit = asset != byIdentifier.end() &&
                          thumbnailsFit(*library, asset->second->stored, asset->second->contentHash, row.source);
                last = &row;
            }
            // One unfit row condemns the whole asset: true, false, true ends as false. Rows whose
            // asset is no longer in the list count as unfit too.
            auto& fit = fits.emplace(row.identifier, true).first->second;
            fit = fit && lastFit;
        }
        std::vector<std::string> stale;
        for (const auto& [identifier, fit] : fits) {
            if (!fit) {
                stale.push_back(identifier);
            }
        }
        VISTELLO_TRY(store->drop(stale));
        report.staleDropped = stale.size();
        // What stays in the list are assets without rows and those just dropped as stale, so a
        // stale asset is made again in this same run.
        std::erase_if(assets, [&](const Pending& asset) {
            auto found = fits.find(asset.identifier);
            const bool present = found != fits.end() && found->second;
            report.present += present ? 1 : 0;
            return present;
        });
    }
    // Decoders start here, before any worker uses them.
    CGImageSourcePrepareAll();
    vistello::videoPosterFramePrepare();
    const std::size_t total = assets.size();
    // hardware_concurrency may answer 0 when it does not know.
    const std::size_t workers = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    if (progress) {
        progress(0, total);
    }
    for (std::size_t start = 0; start < total; start += kBatch) {
        // Looked at only between batches: a batch under way is finished and stored, and the report
        // of a stopped run is returned as a normal result.
        if (stop && stop->load()) {
            break;
        }
        const std::size_t end = std::min(total, start + kBatch);
        // Sized up front and never grown, so each worker can fill its own slot without a lock.
        std::vector<std::optional<Result<ThumbnailStore::Entry>>> results(end - start);
        std::atomic<std::size_t> next{start};
        {
            // The jthreads join when this block ends, so every slot is filled before the results
            // are read below.
            std::vector<std::jthread> threads;
            for (std::size_t w = 0; w < std::min(workers, end - start); ++w) {
                threads.emplace_back([&] {
                    // The shared counter hands out each index once. With 70 assets the second
                    // batch runs from 64 to 70, and asset 64 goes to slot 0.
                    for (std::size_t i = next++; i < end; i = next++) {
                        results[i - start].emplace(thumbnailsOf(*library, assets[i]));
                    }
                });
            }
        }
        std::vector<ThumbnailStore::Entry> made;
        // Goes by index, so entries and failures keep the order of the asset list whichever worker
        // finished first.
        for (std::size_t i = start; i < end; ++i) {
            auto& result = *results[i - start];
            if (result) {
                made.push_back(std::move(result).value());
            } else {
                report.failed.push_back({assets[i].identifier, result.error().describe()});
            }
        }
        VISTELLO_TRY(store->put(made));
        // Counted only after the batch was stored.
        report.made += made.size();
        if (progress) {
            // Failed assets count as done here, so progress reaches the total even when some could
            // not be made.
            progress(end, total);
        }
    }
    return report;
}

} // namespace

PHThumbnails PHThumbnails::build(const std::string& libraryPath,
                                 const std::function<void(std::size_t, std::size_t)>& progress,
                                 const std::atomic<bool>* stop)
{
    // Made absolute and normalized as text only; symbolic links in the path are not resolved.
    const std::string folder = fs::absolute(libraryPath).lexically_normal().string();
    auto built = buildThumbnails(folder, progress, stop);
    if (!built) {
        throw std::runtime_error("photo library " + libraryPath + ": " + built.error().describe());
    }
    return std::move(built).value();
}
