// A host that ends while everything is busy: a manager subscribed to changes, image requests and caching
// in flight, changes committed here and by another process. How it ends comes from the seed:
//   0  returns from main at once after starting the work
//   1  returns from main after a seeded number of image deliveries and changes
//   2  calls exit() from an image result handler (on a platform worker) while main waits
//   3  calls exit() from inside a change delivery while main waits
// Usage: fotavia_exit_host LIBRARY SEED. Exit status 0 is the only success.

#include "Fotavia/Fotavia.hpp"
#include "Photos/PHPlatform.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using namespace Fotavia;

namespace {

std::atomic<int> deliveries{0};
std::atomic<int> changes{0};
std::atomic<int> mode{0};
std::atomic<bool> exiting{false};
// Set once main has done its own work and only waits: exit() on another thread while main still calls into
// the libraries would race main against the process's teardown, which is the host's fault, not the
// platform's.
std::atomic<bool> mainWaiting{false};

// exit() once: a second call, from another thread at the same time, is undefined behaviour.
void exitOnce()
{
    if (!exiting.exchange(true)) {
        std::exit(0);
    }
}

class ExitingManager : public PhotoLibraryManager<PhotoLibraryState> {
public:
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override
    {
        PhotoLibraryManager::photoLibraryDidChange(change);
        if (++changes >= 1 && mode == 3 && mainWaiting) {
            exitOnce();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: fotavia_exit_host LIBRARY SEED\n";
        return 2;
    }
    const unsigned seed = static_cast<unsigned>(std::stoul(argv[2]));
    std::mt19937 random(seed);
    mode = static_cast<int>(seed % 4);

    PHPhotoLibrary::setApplicationIdentifier("exit-host");
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(argv[1], false, error);
    if (!library) {
        std::cerr << "fotavia_exit_host: cannot open " << argv[1] << "\n";
        return 2;
    }
    PHPlatform::install(PHPlatform::forLibrary(library));

    auto manager = std::make_shared<ExitingManager>();
    manager->fetchPhotoLibrary(true);
    auto state = manager->photoLibraryState();
    if (!state.photoLibrary) {
        std::cerr << "fotavia_exit_host: no access\n";
        return 2;
    }

    std::vector<Asset> assets;
    auto all = library->fetchAllAssets();
    all->enumerateObjectsUsingBlock(
        [&](const std::shared_ptr<PHAsset>& asset, std::int64_t, bool&) { assets.emplace_back(asset); });

    auto images = PhotoLibraryImageManager::shared();
    images->startCachingImages(assets, {64, 64}, images->defaultImageContentMode(),
                               images->defaultImageRequestOption());
    // Handlers hold the manager: the last reference may go on a worker, or with dropped work.
    for (int round = 0; round < 3; ++round) {
        for (const auto& asset : assets) {
            const double side = 16.0 + static_cast<double>(random() % 400);
            images->requestImage(asset, {side, side}, images->defaultImageContentMode(),
                                 images->defaultImageRequestOption(),
                                 [manager](const ImageResult&, const PHImageManager::ResultUserInfo&) {
                                     (void)manager->photoLibraryState();
                                     if (++deliveries >= 3 && mode == 2 && mainWaiting) {
                                         exitOnce();
                                     }
                                 });
        }
    }
    // Changes committed here reach the manager on the delivery thread.
    const int edits = mode == 0 ? 1 : static_cast<int>(random() % 4) + 2;
    for (int i = 0; i < edits && !assets.empty(); ++i) {
        const auto& id = assets[random() % assets.size()].localIdentifier();
        library->performChangesAndWait([&](PHChangeRequest& request) { request.setFavorite(id, i % 2 == 0); });
    }
    if (mode == 0 || mode == 1) {
        return 0; // with requests, caching and change deliveries still under way
    }
    // Modes 2 and 3 end from a platform thread once main only waits, as a host's main does: changes keep
    // coming from the other process (mode 3); one more request makes sure a result handler runs (mode 2).
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    if (mode == 2 && !assets.empty()) {
        const auto mainThread = std::this_thread::get_id();
        images->requestImage(assets.front(), {32, 32}, images->defaultImageContentMode(),
                             images->defaultImageRequestOption(),
                             [manager, mainThread](const ImageResult&, const PHImageManager::ResultUserInfo&) {
                                 (void)manager->photoLibraryState();
                                 if (std::this_thread::get_id() != mainThread) {
                                     while (!mainWaiting) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     }
                                 }
                                 exitOnce();
                             });
    }
    mainWaiting = true;
    never.wait(lock, [] { return false; });
    return 1;
}
