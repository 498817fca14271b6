// Prints RESULT image_store_hit_256: a 256-pixel request of an asset through PHCachingImageManager (a new manager
// each round, so its memory cache never answers; synchronous, so the time is the request's from call to image,
// store read and JPEG decode included) against decoding the camera-sized original at the matching scale as
// requests did before the store (CGImageSource thumbnail at 256, orientation applied). Then
// thumbnail_read_256: one thumbnail's bytes read from the SQLite file against a pread from a packed file of the
// same blobs with its index in memory. And thumbnail_bytes_per_asset: what the store keeps per asset (both
// sizes) against the original's size. Medians of several rounds, in the same run, on a warm page cache.
#include "CameraPicture.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "OriginalsStore.hpp"
#include "Photos/Photos.hpp"
#include "ThumbnailStore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictures = 16;
// An odd count, so the median is a round that was really measured: of 9 sorted values, index 9 / 2
// = 4 has four on either side.
constexpr int kRounds = 9;

// Takes its own copy, so the caller's rounds keep their order. It needs at least one value, as an
// empty list has no element 0 to return; an even count gives the upper of the two middle values
// (index 2 of 4).
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The ratio is ours over the peer's, so below 1 means the store took less time or space: 2 ms
// against 8 ms prints 0.250. Both figures must be in the same `unit`, which is printed after each
// of them.
void result(const char* metric, double ours, const char* peer, double theirs, const char* unit)
{
    std::printf("RESULT %s ours=%.4f%s peer=%s:%.4f%s ratio=%.3f\n", metric, ours, unit, peer, theirs, unit,
                ours / theirs);
}

// Runs every measurement inside `folder` and returns the exit status: 0, or 1 after saying on
// stderr what failed. It removes nothing itself; main deletes the folder once the library, store
// and files opened here are closed.
int run(const fs::path& folder)
{
    const fs::path lib = folder / "lib";
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(lib.string(), true, error);
    if (!library) {
        std::cerr << "thumbstore_bench: cannot make a library at " << lib << "\n";
        return 1;
    }
    std::vector<std::string> files;
    std::uintmax_t originalBytes = 0;
    for (int i = 0; i < kPictures; ++i) {
        const fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
        writeCameraJPEG(file, static_cast<std::uint32_t>(i), 4032, 3024, 64, 4);
        originalBytes += fs::file_size(file);
        files.push_back(file.string());
    }
    // One change block adds all the pictures, with the whole list announced before the first
    // addAsset. A value returned here means failure. The fetch below relies on the change being
    // finished when the call returns.
    if (auto failed = library->performChangesAndWait([&](PHChangeRequest& r) {
            r.willAddAssets(files);
            for (const auto& file : files) {
                r.addAsset(file);
            }
        })) {
        std::cerr << "thumbstore_bench: the add failed\n";
        return 1;
    }
    // Collected once, so that every round walks the same assets in the same order and no fetch
    // falls inside a timed loop.
    std::vector<std::shared_ptr<PHAsset>> assets;
    library->fetchAllAssets()->enumerateObjectsUsingBlock(
        [&](const std::shared_ptr<PHAsset>& asset, std::int64_t, bool&) { assets.push_back(asset); });

    auto options = std::make_shared<PHImageRequestOptions>();
    // The handler below counts into a local variable that is checked right after the loop, so each
    // request must have called it before returning.
    options->setSynchronous(true);
    options->setDeliveryMode(PHImageRequestOptionsDeliveryMode::highQualityFormat);
    std::vector<double> ours, peer;
    for (int round = 0; round < kRounds; ++round) {
        auto manager = std::make_shared<PHCachingImageManager>();
        // The clock starts after the manager is made: building it is not part of a request's time.
        auto start = Clock::now();
        std::size_t delivered = 0;
        for (const auto& asset : assets) {
            manager->requestImageForAsset(asset, {256, 256}, PHImageContentMode::aspectFit, options,
                                          [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo>) {
                                              // 4032x3024 fitted into 256x256 is 256x192, so a
                                              // width of 256 marks a full-sized result. A missing
                                              // image counts as 0, and the && keeps its width from
                                              // being read.
                                              delivered += image && image->cgImage()->width() == 256 ? 1 : 0;
                                          });
        }
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                       static_cast<double>(assets.size()));
        // Checked after the clock was read, so the check costs the figure nothing, and a round
        // with a missing or wrongly sized image ends the run instead of being reported as a fast
        // one.
        if (delivered != assets.size()) {
            std::cerr << "thumbstore_bench: " << assets.size() - delivered << " requests had no 256-pixel image\n";
            return 1;
        }
        start = Clock::now();
        for (const auto& asset : assets) {
            auto file = Originals::openForReading(asset->originalPath());
            // The path names the descriptor that `file` holds, so `file` has to stay open until
            // the thumbnail has been made; it closes at the end of each iteration.
            auto source =
                CGImageSourceCreateWithURL(NSURL::fileURLWithPath("/proc/self/fd/" + std::to_string(file->get())));
            // The limit applies to the longer side, so 4032x3024 comes out as 256x192, the same
            // size the store's requests are checked for.
            auto image = CGImageSourceCreateThumbnailAtIndex(
                source, 0,
                {{kCGImageSourceCreateThumbnailWithTransform, vistello::PropertyList(true)},
                 {kCGImageSourceThumbnailMaxPixelSize, vistello::PropertyList(std::int64_t{256})}});
            if (!image) {
                std::cerr << "thumbstore_bench: an original did not decode\n";
                return 1;
            }
        }
        peer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                       static_cast<double>(assets.size()));
    }
    result("image_store_hit_256", median(ours), "original_decode_256", median(peer), "ms");

    // One read: the SQLite file against a packed file of the same blobs, its index in memory.
    auto folderHandle = LibraryFolder::open(lib.string());
    // Opened directly on the library's folder, so that the reads below go past the image manager
    // and time the bytes alone, without a JPEG decode.
    auto store = ThumbnailStore::open(**folderHandle);
    if (!store) {
        std::cerr << "thumbstore_bench: " << store.error().describe() << "\n";
        return 1;
    }
    const fs::path packedPath = folder / "packed";
    // Maps an asset's identifier to where its blob starts and how long it is. Blobs lie back to
    // back: if the first has 9000 bytes, its entry is {0, 9000} and the second starts at 9000.
    std::map<std::string, std::pair<off_t, std::size_t>> index;
    std::uintmax_t storedBytes = 0;
    {
        // The stream lives only in this block: leaving it flushes and closes the file, so that
        // every byte is there when it is opened for reading below.
        std::ofstream packed(packedPath, std::ios::binary);
        off_t at = 0;
        for (const auto& asset : assets) {
            auto found = (*store)->find(asset->localIdentifier(), 256);
            const auto& jpeg = (**found).thumbnail.jpeg;
            packed.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
            index[asset->localIdentifier()] = {at, jpeg.size()};
            at += static_cast<off_t>(jpeg.size());
        }
        // Each row is one stored thumbnail, so an asset kept at two sizes is counted with both,
        // unlike the packed file, which takes only the blob found for 256.
        const auto rows = (*store)->rows();
        if (!rows) {
            std::cerr << "thumbstore_bench: " << rows.error().describe() << "\n";
            return 1;
        }
        for (const auto& row : *rows) {
            storedBytes += (*(*store)->find(row.identifier, row.side))->thumbnail.jpeg.size();
        }
    }
    const int packedFd = ::open(packedPath.c_str(), O_RDONLY | O_CLOEXEC);
    // Single reads are too short to time well one by one. With 16 assets a round makes 200 * 16 =
    // 3200 reads, and the total is divided by that same number to give microseconds per read.
    constexpr int kReads = 200;
    std::vector<double> sqliteReads, packedReads;
    // Gives the result of every read a use, so that none of the timed work can be dropped as
    // having no effect; its last digit is printed at the end.
    std::size_t checksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < kReads; ++i) {
            for (const auto& asset : assets) {
                checksum += (*(*store)->find(asset->localIdentifier(), 256))->thumbnail.jpeg.size();
            }
        }
        sqliteReads.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                              (kReads * static_cast<double>(assets.size())));
        start = Clock::now();
        for (int i = 0; i < kReads; ++i) {
            for (const auto& asset : assets) {
                const auto& [offset, size] = index.at(asset->localIdentifier());
                // A new buffer for each read, so the peer's time includes the allocation as well
                // as the index lookup. pread takes the offset as an argument, so no separate seek
                // is needed.
                std::vector<std::uint8_t> bytes(size);
                checksum += static_cast<std::size_t>(::pread(packedFd, bytes.data(), size, offset));
            }
        }
        packedReads.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                              (kReads * static_cast<double>(assets.size())));
    }
    ::close(packedFd);
    result("thumbnail_read_256", median(sqliteReads), "packed_file", median(packedReads), "us");
    result("thumbnail_bytes_per_asset", static_cast<double>(storedBytes) / static_cast<double>(assets.size()),
           "original", static_cast<double>(originalBytes) / kPictures, "B");
    // Pushes the RESULT lines out before the summary goes to stderr, so they keep their order when
    // both streams end up in the same place.
    std::fflush(stdout);
    std::cerr << "thumbstore_bench: " << assets.size() << " assets of 4032x3024 (checksum " << checksum % 10 << ")\n";
    return 0;
}

} // namespace

// Takes no arguments: any argument prints the usage text, with status 0 for --help and 2 for
// anything else.
int main(int argc, char** argv)
{
    if (argc > 1) {
        std::cout << "usage: thumbstore_bench\nTimes 256-pixel requests from the thumbnail store against decoding "
                     "the originals; prints RESULT lines.\n";
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }
    // The random suffix gives each run its own folder, so that two runs at once do not share a
    // library.
    const fs::path folder = fs::temp_directory_path() / ("thumbstore-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    // Stays 1 when run() throws, so an exception also ends in a failing exit status.
    int status = 1;
    try {
        status = run(folder);
    } catch (const std::exception& e) {
        std::cerr << "thumbstore_bench: " << e.what() << "\n";
    }
    // Reached after success, failure and caught exceptions alike, so the large pictures do not
    // pile up in the temporary folder.
    fs::remove_all(folder);
    return status;
}
