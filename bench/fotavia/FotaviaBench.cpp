// Fotavia's figures on a synthetic library of 100,000 assets in 1,000 albums, twice: served from memory
// (Fotavia's own cost), and from the photo store (what a host sees):
//   - fetchPhotoLibrary, against the platform fetches it makes (the same calls without building albums);
//   - processing one change that touches 10 albums, against a full re-fetch in the same run.
// Prints RESULT lines (milliseconds, median of the repetitions).

#include "Fotavia/Fotavia.hpp"
#include "Photos/Photos.hpp"
#include "SyntheticLibrary.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using vistello::IndexSet;

namespace {

// The counts must divide evenly: 100,000 assets over 1,000 albums is 100 per album, and 1,000
// albums over 10 touched ones is a stride of 100.
constexpr int kAssetCount = 100000;
constexpr int kAlbumCount = 1000;
constexpr int kTouchedAlbums = 10;
// An odd number, so the median is a measured middle sample: index 7 of 15.
constexpr int kRepetitions = 15;

using Assets = PHFetchResult<PHAsset>::Objects;
using Collections = PHFetchResult<PHAssetCollection>::Objects;

// Zero-pads the number to six digits, so numbered("album", 100) gives "album000100". The
// constructor and main() both build album identifiers with it, which is how main() finds an
// album's members again. Text beyond 31 characters would be cut off.
std::string numbered(const char* prefix, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%06d", prefix, n);
    return text;
}

// The library: fetches share their lists with it (nothing is copied), as the store's snapshots do.
class SyntheticPlatform final : public PHPlatform {
public:
    // Builds the whole library up front, so a fetch during a measurement merely wraps a ready
    // list. Assets are created once, and the albums hold shared pointers to them.
    SyntheticPlatform()
    {
        auto all = std::make_shared<Assets>();
        for (int i = 0; i < kAssetCount; ++i) {
            PHAsset::Record r;
            r.localIdentifier = numbered("A", i);
            r.mediaType = i % 10 == 0 ? PHAssetMediaType::video : PHAssetMediaType::image;
            r.pixelWidth = 4032;
            r.pixelHeight = 3024;
            all->push_back(std::make_shared<PHAsset>(r));
        }
        // Eight smart albums. The checks and indexes further down rely on this count: the album
        // list is expected to have 1,008 entries, with the first user album at index 8.
        const std::int64_t smart[] = {209, 202, 203, 208, 204, 210, 211, 201};
        for (auto subtype : smart) {
            auto members = std::make_shared<Assets>();
            for (int i = 0; i < kAssetCount; ++i) {
                // Subtype 209 takes all the assets and 202 takes each tenth one, the videos. The
                // remainder test gives the others a thin, repeatable selection: 203 % 97 is 9, so
                // that album gets assets 9, 106, 203 and so on, 1,031 in total.
                if (subtype == 209 || (subtype == 202 && i % 10 == 0) || (i % 97 == static_cast<int>(subtype % 97))) {
                    members->push_back((*all)[static_cast<std::size_t>(i)]);
                }
            }
            PHAssetCollection::Record r;
            r.localIdentifier = "smart" + std::to_string(subtype);
            r.localizedTitle = r.localIdentifier;
            r.type = PHAssetCollectionType::smartAlbum;
            r.subtype = static_cast<PHAssetCollectionSubtype>(subtype);
            auto c = std::make_shared<PHAssetCollection>(r);
            smart_[subtype] = std::make_shared<const Collections>(Collections{c});
            members_[r.localIdentifier] = members;
        }
        auto user = std::make_shared<Collections>();
        // User albums are consecutive, non-overlapping slices: album 3 holds assets 300 to 399.
        // Taking an asset out of one user album therefore leaves the other user albums as they
        // were.
        const int perAlbum = kAssetCount / kAlbumCount;
        for (int a = 0; a < kAlbumCount; ++a) {
            PHAssetCollection::Record r;
            r.localIdentifier = numbered("album", a);
            r.localizedTitle = numbered("Album ", a);
            user->push_back(std::make_shared<PHAssetCollection>(r));
            auto members = std::make_shared<Assets>(all->begin() + a * perAlbum, all->begin() + (a + 1) * perAlbum);
            members_[r.localIdentifier] = members;
        }
        user_ = user;
    }

    PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel) override
    {
        return PHAuthorizationStatus::authorized;
    }
    // Answers on the calling thread, before returning, so no wait for a permission enters the
    // figures.
    void requestAuthorizationForAccessLevel(PHAccessLevel, std::function<void(PHAuthorizationStatus)> handler) override
    {
        handler(PHAuthorizationStatus::authorized);
    }
    std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary() override { return library_; }
    // Wraps the stored list in a new fetch result; the options are ignored. A smart album subtype
    // that the constructor did not build makes at() throw std::out_of_range.
    std::shared_ptr<PHFetchResult<PHAssetCollection>>
    fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                  const std::shared_ptr<PHFetchOptions>&) override
    {
        if (type == PHAssetCollectionType::album) {
            return std::make_shared<PHFetchResult<PHAssetCollection>>(user_, 1, 1, PHFetchQuery{});
        }
        return std::make_shared<PHFetchResult<PHAssetCollection>>(smart_.at(static_cast<std::int64_t>(subtype)), 1, 1,
                                                                  PHFetchQuery{});
    }
    // Two fetches of one album return different result objects over the same list. SyntheticChange
    // depends on that, since it recognises an album by the address of its list.
    std::shared_ptr<PHFetchResult<PHAsset>>
    fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                 const std::shared_ptr<PHFetchOptions>&) override
    {
        return std::make_shared<PHFetchResult<PHAsset>>(members_.at(collection->localIdentifier()), 1, 1,
                                                        PHFetchQuery{});
    }

    std::shared_ptr<const Assets> members(const std::string& id) const { return members_.at(id); }

private:
    std::shared_ptr<PHPhotoLibrary> library_ = std::make_shared<PHPhotoLibrary>();
    std::map<std::int64_t, std::shared_ptr<const Collections>> smart_;
    std::shared_ptr<const Collections> user_;
    // Keyed by local identifier for both kinds of album; the prefixes "smart" and "album" keep the
    // keys apart.
    std::map<std::string, std::shared_ptr<const Assets>> members_;
};

// One change: the first asset of each touched album leaves it. The platform knows the lists it touched
// and answers every other fetch result with no details.
class SyntheticChange final : public PHChange {
public:
    // Records the edit as a fetch result without the first asset plus the removed index 0, so a
    // list of 100 becomes one of 99. The list must not be empty, because the copy starts at its
    // second element.
    void touch(const std::shared_ptr<const Assets>& members)
    {
        auto after = std::make_shared<Assets>(members->begin() + 1, members->end());
        PHFetchResultChangeDetails<PHAsset>::Fields fields;
        fields.after = std::make_shared<PHFetchResult<PHAsset>>(after, 1, 2, PHFetchQuery{});
        fields.removed = IndexSet{0};
        // The key is a bare address and does not keep the list alive. The platform's members_
        // does, so the platform has to outlive the use of this change.
        details_[members.get()] = std::make_shared<PHFetchResultChangeDetails<PHAsset>>(fields);
    }
    // Looks the list up by address, so a result fetched at another time still matches as long as
    // it shares the platform's list. The shortened list has a new address and finds no details.
    std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>
    changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAsset>>& result) override
    {
        auto it = details_.find(result->objects().get());
        return it == details_.end() ? nullptr : it->second;
    }
    // The album lists themselves stay unchanged, which confines the measured work to the albums'
    // contents.
    std::shared_ptr<PHFetchResultChangeDetails<PHAssetCollection>>
    changeDetailsForFetchResult(const std::shared_ptr<PHFetchResult<PHAssetCollection>>&) override
    {
        return nullptr;
    }

private:
    std::map<const void*, std::shared_ptr<PHFetchResultChangeDetails<PHAsset>>> details_;
};

// Takes a copy because it sorts. With an even count it returns the upper of the two middle
// samples, index 200 of 400. An empty vector is not allowed.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class Body> double milliseconds(Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A ratio below 1 means that the first figure is the smaller one. The unit is part of the metric's
// name, as both milliseconds and microseconds come through here.
void result(const char* metric, double ours, const char* peer, double theirs)
{
    std::printf("RESULT %s ours=%.3f peer=%s:%.3f ratio=%.4f\n", metric, ours, peer, theirs, ours / theirs);
}

// From the start of a state write to the moment host code holds the new value, with the 1,008-album
// snapshot in the state: through observeState (called on the writing thread with the value), against
// what a host did without it: a thread waiting on a condition variable, woken by the writer, reading the
// state (the same copy). Microseconds, median of the rounds.
void observerLatency(const std::shared_ptr<Fotavia::PhotoLibraryManager<Fotavia::PhotoLibraryState>>& manager)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 400;
    auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    // Flipping the flag makes consecutive values differ, so an observer that was handed the
    // previous state would be noticed.
    auto toggle = [](Fotavia::PhotoLibraryState& state) { state.isLoading = !state.isLoading; };

    std::vector<double> ours;
    {
        Clock::time_point arrived;
        bool loading = false;
        // The token is declared after the variables its callback refers to, so it is destroyed
        // before them. It ends with this block, which leaves the second measurement without an
        // observer to serve.
        auto token = manager->observeState([&](const Fotavia::PhotoLibraryState& state) {
            arrived = Clock::now();
            loading = state.isLoading;
        });
        for (int i = 0; i < kRounds; ++i) {
            const auto start = Clock::now();
            manager->modifyPhotoLibraryState(toggle);
            // Needs no lock: with this thread as the sole writer, the callback has run here before
            // modifyPhotoLibraryState() returns.
            ours.push_back(micros(arrived - start));
            if (loading != manager->photoLibraryState().isLoading) {
                std::fprintf(stderr, "fotavia bench: the observer saw another value\n");
            }
        }
    }

    std::vector<double> theirs;
    {
        std::mutex mutex;
        std::condition_variable changed;
        // Counters of writes made and writes seen. The mutex guards them together with arrived and
        // stop; a round is complete when they are equal.
        std::uint64_t written = 0, read = 0;
        Clock::time_point arrived;
        bool stop = false;
        std::thread reader([&] {
            std::unique_lock lock(mutex);
            for (;;) {
                changed.wait(lock, [&] { return stop || written > read; });
                if (stop) {
                    return;
                }
                // The state is copied and the clock read without the mutex, so waiting to lock it
                // again is not counted as latency.
                lock.unlock();
                const auto state = manager->photoLibraryState();
                const auto now = Clock::now();
                lock.lock();
                (void)state;
                arrived = now;
                // The writer starts no new round until it sees this, so written cannot have moved
                // on while the mutex was released.
                read = written;
                changed.notify_all();
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            const auto start = Clock::now();
            manager->modifyPhotoLibraryState(toggle);
            std::unique_lock lock(mutex);
            // Raised after the state write, so a reader woken by it finds the new value. The start
            // time was taken before that write, as in the first measurement.
            ++written;
            changed.notify_all();
            // Keeps one write in flight at a time, and makes it valid to read arrived on the next
            // line, since the mutex is held again.
            changed.wait(lock, [&] { return read == written; });
            theirs.push_back(micros(arrived - start));
        }
        {
            // Set under the mutex so that the reader cannot miss it between testing its condition
            // and going to sleep.
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        // The thread uses this block's locals by reference, so it must have finished before they
        // are destroyed.
        reader.join();
    }
    result("state_observer_latency_us", median(ours), "condition-variable-reader", median(theirs));
}

// Hands over each change the store delivers.
class Catcher final : public PHPhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override
    {
        std::lock_guard lock(mutex_);
        changes_.push_back(change);
        arrived_.notify_all();
    }
    // Returns the change at a 1-based position among all those delivered so far: wait(2) gives the
    // second, even if a third has arrived. Gives null if that many have not come within 60
    // seconds.
    std::shared_ptr<PHChange> wait(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return changes_.size() >= count; });
        return changes_.size() >= count ? changes_[count - 1] : nullptr;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::shared_ptr<PHChange>> changes_;
};

// Each round: a full fetch, then one committed edit that takes an asset out of 10 albums, processed on
// this thread (the manager is not subscribed, so the store's delivery thread does not race the clock).
int storeFigures()
{
    namespace fs = std::filesystem;
    std::random_device device;
    // A random suffix keeps runs from sharing a folder.
    const fs::path folder = fs::temp_directory_path() / ("fotavia-bench-" + std::to_string(device()));
    if (auto written = SyntheticLibrary::write(folder.string(), kAssetCount, kAlbumCount); !written) {
        std::fprintf(stderr, "fotavia bench: %s: %s\n", folder.c_str(), written.error().describe().c_str());
        return 1;
    }
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(folder.string(), false, error);
    if (!library) {
        std::fprintf(stderr, "fotavia bench: %s: %s\n", folder.c_str(),
                     error ? error->localizedDescription().c_str() : "cannot be opened");
        return 1;
    }
    auto previous = PHPlatform::install(PHPlatform::forLibrary(library));
    PHPhotoLibrary::setApplicationIdentifier("fotavia-bench");
    auto catcher = std::make_shared<Catcher>();
    // Registered before the first commit, so that the authorization edit below is counted as
    // change 1.
    library->registerChangeObserver(catcher);
    library->performChangesAndWait([](PHChangeRequest& request) {
        request.setAuthorizationStatus("fotavia-bench", PHAuthorizationStatus::authorized);
    });
    // Counts the commits made so far, which is also the position of the latest change in the
    // catcher. Waiting for the first one here keeps it from being taken for a round's edit.
    std::size_t commits = 1;
    catcher->wait(commits);

    using Manager = Fotavia::PhotoLibraryManager<Fotavia::PhotoLibraryState>;
    auto manager = std::make_shared<Manager>();
    std::vector<double> fetchTimes, platformTimes, changeTimes;
    int status = 0;
    // A failure in a round sets status and breaks instead of returning, so the cleanup after the
    // loop still runs.
    for (int round = 0; round < 5 && status == 0; ++round) {
        fetchTimes.push_back(milliseconds([&] { manager->fetchPhotoLibrary(false); }));
        platformTimes.push_back(milliseconds([&] {
            for (const auto& result : manager->fetchAlbums()) {
                result->enumerateObjectsUsingBlock(
                    [&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
                        (void)PHAsset::fetchAssetsInAssetCollection(c, nullptr);
                    });
            }
        }));
        // Holds the snapshot for the whole round, because albums refers into it.
        const auto before = manager->photoLibrary();
        const auto& albums = before->albums;
        auto failed = library->performChangesAndWait([&](PHChangeRequest& request) {
            for (int a = 0; a < kTouchedAlbums; ++a) {
                // Skips the eight smart albums, then steps by 100 and shifts by the round: a = 3
                // in round 2 gives index 310. With five rounds the shift stays below the stride,
                // so no album is picked twice.
                const auto& album = albums[8 + static_cast<std::size_t>(a * (kAlbumCount / kTouchedAlbums) + round)];
                request.removeAssetsFromAlbum(album.localIdentifier(), {album.assets()[0].localIdentifier()});
            }
        });
        if (failed) {
            std::fprintf(stderr, "fotavia bench: the edit failed: %s\n", failed->localizedDescription().c_str());
            status = 1;
            break;
        }
        // Round 0 waits for change 2, the one after the authorization edit.
        auto change = catcher->wait(++commits);
        if (!change) {
            std::fprintf(stderr, "fotavia bench: the edit's change was not delivered\n");
            status = 1;
            break;
        }
        changeTimes.push_back(milliseconds([&] { manager->photoLibraryDidChange(change); }));
        const auto after = manager->photoLibrary();
        int rebuilt = 0;
        for (const auto& album : after->albums) {
            // An album built again for this edit carries the very change object that was
            // processed, so comparing pointers is enough. More than ten such albums are accepted;
            // fewer means that part of the edit was not applied.
            rebuilt += album.lastPHChange() == change ? 1 : 0;
        }
        if (rebuilt < kTouchedAlbums) {
            std::fprintf(stderr, "fotavia bench: the change rebuilt %d albums\n", rebuilt);
            status = 1;
        }
    }
    // The order matters: the manager goes first, the catcher is unregistered while it still
    // exists, the earlier platform is put back, and the library handle is dropped before its
    // folder is deleted.
    manager.reset();
    library->unregisterChangeObserver(catcher.get());
    PHPlatform::install(previous);
    library.reset();
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal leaves the result as it
    // is.
    fs::remove_all(folder, ec);
    if (status == 0) {
        const double fetch = median(fetchTimes);
        result("store_fetchPhotoLibrary_ms", fetch, "platform-fetches", median(platformTimes));
        // The fetch median serves twice: as the measured figure above and as the yardstick for the
        // change here.
        result("store_change_10_albums_ms", median(changeTimes), "full-refetch", fetch);
    }
    return status;
}

} // namespace

int main()
{
    auto platform = std::make_shared<SyntheticPlatform>();
    auto previous = PHPlatform::install(platform);

    using Manager = Fotavia::PhotoLibraryManager<Fotavia::PhotoLibraryState>;
    auto manager = std::make_shared<Manager>();
    manager->fetchPhotoLibrary(false);
    const auto fetched = manager->photoLibrary();
    // Also makes index 8 valid for the check in the loop below.
    if (!fetched || fetched->albums.size() != kAlbumCount + 8) {
        std::fprintf(stderr, "fotavia bench: the synthetic library did not fetch as expected\n");
        return 1;
    }

    auto change = std::make_shared<SyntheticChange>();
    for (int a = 0; a < kTouchedAlbums; ++a) {
        // Touches albums 0, 100, 200 and so on up to 900, using the platform's own lists so that
        // their addresses match those in the fetched results.
        change->touch(platform->members(numbered("album", a * (kAlbumCount / kTouchedAlbums))));
    }

    std::vector<double> fetchTimes, platformTimes, changeTimes;
    for (int i = 0; i < kRepetitions; ++i) {
        fetchTimes.push_back(milliseconds([&] { manager->fetchPhotoLibrary(false); }));
        platformTimes.push_back(milliseconds([&] {
            std::size_t seen = 0;
            for (const auto& result : manager->fetchAlbums()) {
                result->enumerateObjectsUsingBlock(
                    [&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
                        // Adding up the counts puts the fetched results to use and lets an empty
                        // library be reported.
                        seen += static_cast<std::size_t>(PHAsset::fetchAssetsInAssetCollection(c, nullptr)->count());
                    });
            }
            if (seen == 0) {
                std::fprintf(stderr, "fotavia bench: empty library\n");
            }
        }));
        // Starts from the same snapshot each time, outside the timed part. Its albums still hold
        // the lists that the change knows; those left by an earlier pass would match nothing, and
        // the timing would cover no edit.
        manager->setPhotoLibrary(fetched);
        changeTimes.push_back(milliseconds([&] { manager->photoLibraryDidChange(change); }));
        const auto after = manager->photoLibrary();
        // Index 8 is the first user album, album 0, which the change touches: it must have gone
        // from 100 assets to 99.
        if (!after || after->lastPHChange() != change ||
            after->albums[8].assetCount() != kAssetCount / kAlbumCount - 1) {
            std::fprintf(stderr, "fotavia bench: the change was not applied\n");
            return 1;
        }
    }
    // Undoes the last change, so the latency is measured with the full snapshot in the state.
    manager->setPhotoLibrary(fetched);
    observerLatency(manager);
    manager.reset();
    PHPlatform::install(previous);

    const double fetch = median(fetchTimes);
    result("fetchPhotoLibrary_ms", fetch, "platform-fetches", median(platformTimes));
    result("change_10_albums_ms", median(changeTimes), "full-refetch", fetch);
    // The store run installs its own platform, so it comes after the synthetic one has been
    // replaced. Its status becomes the exit code.
    return storeFigures();
}
