// Prints RESULT lines: a full library fetch (nine collection fetches plus one asset fetch per collection)
// and the details of a 100,000-asset fetch result after 100 scattered edits, each against plain SELECTs of
// the same identifiers, measured in the same run (best of several rounds).
#include "Photos/Photos.hpp"
#include "SyntheticLibrary.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

template <class F>
double best(int rounds, F&& f)
{
    double result = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        f();
        result = std::min(result, millis(Clock::now() - start));
    }
    return result;
}

void report(const char* metric, double ours, double peer)
{
    std::cout << "RESULT " << metric << " ours=" << ours << "ms peer=sqlite-select:" << peer
              << "ms ratio=" << ours / peer << "\n";
}

class Waiter : public PHPhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override
    {
        std::lock_guard lock(mutex_);
        last_ = change;
        ++count_;
        cv_.notify_all();
    }
    std::shared_ptr<PHChange> wait(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<PHChange> last_;
    std::size_t count_ = 0;
};

std::size_t fullFetch(PHPhotoLibrary& library)
{
    const std::pair<PHAssetCollectionType, PHAssetCollectionSubtype> fetches[] = {
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumUserLibrary},
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumVideos},
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumFavorites},
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumSlomoVideos},
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumTimelapses},
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumSelfPortraits},
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumScreenshots},
        {PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::smartAlbumPanoramas},
        {PHAssetCollectionType::album, PHAssetCollectionSubtype::any},
    };
    auto sorted = std::make_shared<PHFetchOptions>();
    sorted->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("localizedTitle", true)});
    std::size_t n = 0;
    for (const auto& [type, subtype] : fetches) {
        auto collections = library.fetchAssetCollections(type, subtype,
                                                         type == PHAssetCollectionType::album ? sorted : nullptr);
        collections->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
            auto assets = library.fetchAssetsInAssetCollection(c, nullptr);
            n += 1 + static_cast<std::size_t>(assets->count());
        });
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::cout << "usage: photos_bench\nBuilds a synthetic 100,000-asset library in a scratch folder and prints "
                     "RESULT lines.\n";
        return 0;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("photos-bench-" + std::to_string(std::random_device{}()));
    const auto path = (folder / "lib").string();
    try {
        auto buildStart = Clock::now();
        SyntheticLibrary::write(path, 100000, 1000);
        std::cerr << "photos_bench: synthetic library written in " << millis(Clock::now() - buildStart) << " ms\n";

        std::shared_ptr<NSError> error;
        auto openStart = Clock::now();
        auto library = PHPhotoLibrary::openLibraryAtPath(path, false, error);
        if (!library) {
            throw std::runtime_error(error->localizedDescription());
        }
        const double open = millis(Clock::now() - openStart);
        const double selectAll = best(5, [&] { SyntheticLibrary::selectAllIdentifiers(path); });
        report("photos_open_and_snapshot", open, selectAll);

        std::size_t fetched = 0;
        const double ours = best(5, [&] { fetched = fullFetch(*library); });
        report("photos_full_fetch", ours, selectAll);

        auto waiter = std::make_shared<Waiter>();
        library->registerChangeObserver(waiter);
        auto recents = library->fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                                      PHAssetCollectionSubtype::smartAlbumUserLibrary, nullptr)
                           ->firstObject();
        std::mt19937 random(42);
        double details = 1e300;
        for (int round = 1; round <= 5; ++round) {
            auto before = library->fetchAssetsInAssetCollection(recents, nullptr);
            const auto count = before->count();
            error = library->performChangesAndWait([&](PHChangeRequest& r) {
                for (int e = 0; e < 100; ++e) {
                    auto asset = before->objectAtIndex(std::uniform_int_distribution<std::int64_t>(0, count - 1)(random));
                    if (e % 4 == 0) {
                        r.deleteAsset(asset->localIdentifier());
                    } else {
                        r.setFavorite(asset->localIdentifier(), !asset->isFavorite());
                    }
                }
            });
            if (error) {
                throw std::runtime_error(error->localizedDescription());
            }
            auto change = waiter->wait(static_cast<std::size_t>(round));
            auto start = Clock::now();
            auto d = change->changeDetailsForFetchResult(before);
            details = std::min(details, millis(Clock::now() - start));
            if (!d || !d->hasIncrementalChanges()) {
                throw std::runtime_error("expected incremental details");
            }
        }
        const double selectAssets = best(5, [&] { SyntheticLibrary::selectAssetIdentifiers(path); });
        report("photos_details_100_edits", details, selectAssets);
        std::cerr << "photos_bench: full fetch read " << fetched << " objects\n";
        library.reset();
    } catch (const std::exception& e) {
        std::cerr << "photos_bench: " << e.what() << "\n";
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
