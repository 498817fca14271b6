// A cached image request (after startCaching) against an uncached one, on a generated 24-megapixel
// JPEG, through the caching image manager. Prints the fastest of N runs of each, in milliseconds.
#include "ImageIO/CGImage.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "Photos/PHAsset.hpp"
#include "Photos/PHCachingImageManager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using vistello::encodeJPEG;

namespace {

using Clock = std::chrono::steady_clock;

// Packs each pixel into 32 bits: a left-to-right ramp, a top-to-bottom ramp and a fine x ^ y
// pattern under a constant 0xFF top byte. The pattern gives the JPEG encoder detail to work on
// that two smooth ramps alone would lack.
void generate(const std::string& path)
{
    const std::size_t w = 6000, h = 4000;
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // The ramps reach at most 254 and the pattern at most 63 * 3 = 189, so no field spills
            // into its neighbour. At x = 3000, y = 2000 both ramps give 127 and the pattern 40 * 3
            // = 120, which makes 0xFF7F7F78.
            const std::uint32_t v = 0xFF000000u | static_cast<std::uint32_t>((x * 255 / w) << 16) |
                                    static_cast<std::uint32_t>((y * 255 / h) << 8) |
                                    static_cast<std::uint32_t>(((x ^ y) & 0x3f) * 3);
            __builtin_memcpy(pixels.data() + (y * w + x) * 4, &v, 4);
        }
    }
    auto jpeg = encodeJPEG(CGImage(w, h, w * 4, std::move(pixels)), 0.9);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
}

// Relies on the synchronous option: the handler must have run before the request returns, because
// the stop time and got are read straight after it.
double requestMs(PHCachingImageManager& manager, const std::shared_ptr<PHAsset>& asset, CGSize size)
{
    auto options = std::make_shared<PHImageRequestOptions>();
    options->setSynchronous(true);
    options->setDeliveryMode(PHImageRequestOptionsDeliveryMode::highQualityFormat);
    bool got = false;
    const auto start = Clock::now();
    manager.requestImageForAsset(
        asset, size, PHImageContentMode::aspectFit, options,
        [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo>) { got = static_cast<bool>(image); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A request without an image ends the program, so a quick failure can't pass for the fastest
    // run.
    if (!got) {
        std::cerr << "images_bench: no image\n";
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: images_bench FILE.jpg RUNS   (FILE.jpg is made when missing)\n";
        return 2;
    }
    const std::string path = argv[1];
    // atoi gives 0 for text that is no number; raising it to 1 guarantees at least one sample for
    // each minimum.
    const int runs = std::max(1, std::atoi(argv[2]));
    if (!std::filesystem::exists(path)) {
        generate(path);
    }
    PHAsset::Record record;
    record.localIdentifier = "BENCH/L0/001";
    record.mediaType = PHAssetMediaType::image;
    record.pixelWidth = 6000;
    record.pixelHeight = 4000;
    record.originalPath = path;
    auto asset = std::make_shared<PHAsset>(record);

    for (double side : {300.0, 1024.0}) {
        const CGSize size{side, side};
        double uncached = 1e300, cached = 1e300;
        for (int i = 0; i < runs; ++i) {
            // A new manager for each run, with no startCaching call, so a run does not reuse the
            // manager of the one before.
            PHCachingImageManager manager;
            uncached = std::min(uncached, requestMs(manager, asset, size));
        }
        PHCachingImageManager manager;
        manager.startCachingImagesForAssets({asset}, size, PHImageContentMode::aspectFit, nullptr);
        // Requests timed before the cache holds anything would measure the loading instead of the
        // cached path.
        while (manager.cachedCost() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < runs * 20; ++i) {
            cached = std::min(cached, requestMs(manager, asset, size));
        }
        std::cout << "size=" << static_cast<int>(side) << " cached_ms=" << cached << " uncached_ms=" << uncached
                  << "\n";
    }
    return 0;
}
