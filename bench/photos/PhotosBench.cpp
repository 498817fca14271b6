// Prints RESULT lines for what a user of the photo library waits for, on synthetic libraries of several
// sizes (1,000 albums each), each figure beside a peer measured in the same run:
//
//   photos_open_and_snapshot_<n>   a fresh process that opens the library and fetches every collection and
//                                  its assets (what a host waits for at start) / a fresh process running
//                                  plain SELECTs of the same identifiers
//   photos_reopen_<n>              the same open and fetch again inside a process that did it before (memory
//                                  the earlier round freed is reused) / the plain SELECTs there
//   photos_full_fetch_<n>          the same fetch right after another connection committed one edit
//                                  (the library must catch up first) / the plain SELECTs
//   photos_favorite_<n>            `photolib favorite` as a whole process / `sqlite3` running the same UPDATE
//   photos_favorite_rss_<n>        peak resident size of those two processes (MiB)
//   photos_commit_10_albums_<n>    in a running process: from the commit call adding one asset to each of 10
//                                  albums until the observer has the change and its details for every album
//                                  / the same INSERTs in a plain SQLite transaction
//   photos_details_100_edits_<n>   from the commit call of 100 scattered edits until the details of the
//                                  all-photos result are available / the same edits in a plain transaction
//                                  followed by a SELECT of the identifiers
//   photos_cross_process_notify_<n> median from the commit call in one process to the observer call in
//                                  another / a plain commit followed by a pipe write to the other process
//
// Times are medians of several rounds, in milliseconds.
#include "BenchProcess.hpp"
#include "Photos/Photos.hpp"
#include "Sqlite.hpp"
#include "SyntheticLibrary.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vistello::Result;

namespace fs = std::filesystem;

namespace {

using namespace bench;

template <class F> double medianOf(int rounds, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        f();
        times.push_back(millis(Clock::now() - start));
    }
    return median(times);
}

void report(const std::string& metric, double ours, const char* peerName, double peer, const char* unit = "ms")
{
    std::cout << "RESULT " << metric << " ours=" << ours << unit << " peer=" << peerName << ":" << peer << unit
              << " ratio=" << (peer > 0 ? ours / peer : 0) << std::endl;
}

struct ProcessRun {
    double millis = 0;
    double peakMiB = 0;
};

// Runs a program with its output discarded, through the small photos_measure launcher (a child started
// straight from this large process would inherit its memory high-water mark).
ProcessRun runProcess(const std::vector<std::string>& argv)
{
    std::vector<std::string> launcher{PHOTOS_MEASURE_PATH};
    launcher.insert(launcher.end(), argv.begin(), argv.end());
    Child child(launcher);
    std::istringstream line(child.receiveOrFail(argv[0]));
    ProcessRun run;
    if (!(line >> run.millis >> run.peakMiB)) {
        fail(argv[0] + " failed");
    }
    return run;
}

const std::pair<PHAssetCollectionType, PHAssetCollectionSubtype> kAlbumFetches[] = {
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

// What a host holds after its start: the nine collection fetches and one asset fetch per collection.
struct Held {
    std::vector<std::shared_ptr<PHFetchResult<PHAssetCollection>>> lists;
    std::vector<std::shared_ptr<PHFetchResult<PHAsset>>> albums;
    std::size_t objects = 0;
};

Held fetchEverything(PHPhotoLibrary& library)
{
    auto sorted = std::make_shared<PHFetchOptions>();
    sorted->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("localizedTitle", true)});
    Held held;
    for (const auto& [type, subtype] : kAlbumFetches) {
        auto collections =
            library.fetchAssetCollections(type, subtype, type == PHAssetCollectionType::album ? sorted : nullptr);
        held.lists.push_back(collections);
        collections->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
            auto assets = library.fetchAssetsInAssetCollection(c, nullptr);
            held.objects += 1 + static_cast<std::size_t>(assets->count());
            held.albums.push_back(std::move(assets));
        });
    }
    return held;
}

// Asks the change about everything held, as a host's change processing does.
std::size_t askEverything(PHChange& change, const Held& held)
{
    std::size_t described = 0;
    for (const auto& r : held.lists) {
        described += change.changeDetailsForFetchResult(r) ? 1 : 0;
    }
    for (const auto& r : held.albums) {
        described += change.changeDetailsForFetchResult(r) ? 1 : 0;
    }
    return described;
}

// The value of a store call the benchmark cannot go on without; a failure ends it with its cause.
template <class T> T orExit(Result<T> result)
{
    if (!result) {
        std::cerr << "photos_bench: " << result.error().describe() << "\n";
        std::exit(1);
    }
    return std::move(result).value();
}
void orExit(const Result<void>& result)
{
    if (!result) {
        std::cerr << "photos_bench: " << result.error().describe() << "\n";
        std::exit(1);
    }
}

std::vector<std::string> column(const std::string& library, const std::string& sql)
{
    auto db = orExit(SqliteDatabase::open(databasePath(library), false, true));
    auto st = orExit(db.prepare(sql));
    std::vector<std::string> out;
    while (orExit(st.step())) {
        out.push_back(st.columnText(0));
    }
    return out;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'"; // identifiers are made of hex digits, dashes and slashes
}

// Child mode: commits a favourite toggle each time a line arrives on stdin and answers with the time the
// commit call began. "library" goes through the photo library, "sqlite" through a plain connection.
int notifyChild(const std::string& mode, const std::string& path, const std::string& identifier)
{
    std::shared_ptr<PHPhotoLibrary> library;
    std::unique_ptr<SqliteDatabase> db;
    if (mode == "library") {
        library = openLibrary(path);
    } else {
        db = std::make_unique<SqliteDatabase>(orExit(SqliteDatabase::open(databasePath(path), false)));
        orExit(db->exec("PRAGMA busy_timeout = 5000"));
    }
    bool favorite = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        favorite = !favorite;
        const auto start = nowNanos();
        if (library) {
            if (auto error =
                    library->performChangesAndWait([&](PHChangeRequest& r) { r.setFavorite(identifier, favorite); })) {
                std::cerr << "photos_bench: " << error->localizedDescription() << "\n";
                return 1;
            }
        } else {
            auto tx = orExit(SqliteTransaction::begin(*db));
            auto st = orExit(db->prepare("UPDATE assets SET favorite = ? WHERE identifier = ?"));
            orExit(st.bind(1, static_cast<std::int64_t>(favorite)).bind(2, identifier).run());
            orExit(db->exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
            orExit(tx.commit());
        }
        std::cout << start << std::endl;
    }
    return 0;
}

struct Options {
    std::vector<std::size_t> sizes{10000, 100000};
    double budgetSeconds = 900;
    std::string photolib = PHOTOLIB_PATH;
    std::string self;
};

void benchSize(const Options& options, std::size_t n, const fs::path& folder)
{
    const std::string tag = sizeName(n);
    const std::string path = (folder / ("lib-" + tag)).string();
    auto writeStart = Clock::now();
    orExit(SyntheticLibrary::write(path, n, 1000));
    std::cerr << "photos_bench: " << n << " assets written in " << millis(Clock::now() - writeStart) << " ms\n";
    const auto ids = column(path, "SELECT identifier FROM assets ORDER BY id");
    const auto albumIds = column(path, "SELECT identifier FROM albums ORDER BY id");
    std::mt19937 random(42);

    // Start of a host: open + every fetch in a process of its own, against the plain SELECTs in one.
    {
        std::vector<double> ours, peer;
        // From the start of the process until it says it holds everything (its exit is not waited for).
        auto startToDone = [&](const char* mode) {
            const auto start = Clock::now();
            Child child({options.self, mode, path});
            if (child.receiveOrFail("the notifying child") != "done") {
                fail(std::string(mode) + " failed");
            }
            return millis(Clock::now() - start);
        };
        for (int round = 0; round < 3; ++round) {
            ours.push_back(startToDone("--open-child"));
            peer.push_back(startToDone("--select-child"));
        }
        report("photos_open_and_snapshot_" + tag, median(ours), "sqlite-select", median(peer));
    }
    // The same again and again in one process.
    {
        const double peer = medianOf(3, [&] { SyntheticLibrary::selectAllIdentifiers(path); });
        const double ours = medianOf(3, [&] {
            auto library = openLibrary(path);
            fetchEverything(*library);
        });
        report("photos_reopen_" + tag, ours, "sqlite-select", peer);
    }

    // A fetch after another connection's one-asset edit.
    {
        auto library = openLibrary(path);
        fetchEverything(*library);
        auto other = orExit(SqliteDatabase::open(databasePath(path), false));
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            {
                auto tx = orExit(SqliteTransaction::begin(other));
                auto st = orExit(other.prepare("UPDATE assets SET favorite = 1 - favorite WHERE identifier = ?"));
                orExit(st.bind(1, ids[static_cast<std::size_t>(round) * 7 % ids.size()]).run());
                orExit(other.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
                orExit(tx.commit());
            }
            auto start = Clock::now();
            fetchEverything(*library);
            times.push_back(millis(Clock::now() - start));
        }
        const double peer = medianOf(3, [&] { SyntheticLibrary::selectAllIdentifiers(path); });
        report("photos_full_fetch_" + tag, median(times), "sqlite-select", peer);
    }

    // One edit as a whole process.
    {
        const std::string& target = ids[ids.size() / 2];
        std::vector<double> ours, peer, oursRss, peerRss;
        for (int round = 0; round < 3; ++round) {
            auto o = runProcess({options.photolib, "--library", path, "favorite", target});
            auto p = runProcess({"sqlite3", databasePath(path),
                                 "BEGIN; UPDATE assets SET favorite = 1 WHERE identifier = " + quoted(target) +
                                     "; UPDATE meta SET value = value + 1 WHERE key = 'generation'; COMMIT;"});
            ours.push_back(o.millis);
            peer.push_back(p.millis);
            oursRss.push_back(o.peakMiB);
            peerRss.push_back(p.peakMiB);
        }
        report("photos_favorite_" + tag, median(ours), "sqlite3-cli", median(peer));
        report("photos_favorite_rss_" + tag, median(oursRss), "sqlite3-cli", median(peerRss), "MiB");
    }

    // Ten albums edited in a running process: one asset added to (then removed from) ten albums it is not in.
    {
        // Synthetic asset row r (from 1) is a member of album row (r - 1) % 1000 + 1 only.
        auto albumsFor = [&](std::size_t assetIndex, int group) {
            std::vector<std::size_t> rows;
            for (int k = 0; k < 10; ++k) {
                rows.push_back((assetIndex % 1000 + 1 + static_cast<std::size_t>(k + 10 * group)) % 1000);
            }
            return rows; // indexes into albumIds (album row - 1)
        };
        std::vector<double> peer;
        {
            auto db = orExit(SqliteDatabase::open(databasePath(path), false));
            const std::size_t assetIndex = ids.size() - 1;
            for (int round = 0; round < 5; ++round) {
                const auto albums = albumsFor(assetIndex, round);
                auto start = Clock::now();
                {
                    auto tx = orExit(SqliteTransaction::begin(db));
                    auto st = orExit(db.prepare("INSERT INTO album_members (album_id, asset_id, position) "
                                                "SELECT ?, ?, coalesce(max(position), -1) + 1 FROM album_members "
                                                "WHERE album_id = ?"));
                    for (auto a : albums) {
                        const auto albumRow = static_cast<std::int64_t>(a + 1);
                        orExit(st.reset());
                        orExit(st.bind(1, albumRow)
                                   .bind(2, static_cast<std::int64_t>(assetIndex + 1))
                                   .bind(3, albumRow)
                                   .run());
                    }
                    orExit(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
                    orExit(tx.commit());
                }
                peer.push_back(millis(Clock::now() - start));
                auto undo = orExit(SqliteTransaction::begin(db));
                for (auto a : albums) {
                    auto st = orExit(db.prepare("DELETE FROM album_members WHERE album_id = ? AND asset_id = ?"));
                    orExit(st.bind(1, static_cast<std::int64_t>(a + 1))
                               .bind(2, static_cast<std::int64_t>(assetIndex + 1))
                               .run());
                }
                orExit(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
                orExit(undo.commit());
            }
        }
        auto library = openLibrary(path);
        auto waiter = std::make_shared<Waiter>();
        library->registerChangeObserver(waiter);
        std::vector<double> ours;
        std::size_t assetIndex = 0;
        for (int round = 0; round < 6; ++round) {
            auto held = fetchEverything(*library);
            const std::size_t seen = waiter->count();
            if (round % 2 == 0) {
                assetIndex = random() % ids.size();
            }
            std::vector<std::string> albums;
            for (auto a : albumsFor(assetIndex, round / 2)) {
                albums.push_back(albumIds[a]);
            }
            const std::string& asset = ids[assetIndex];
            auto start = Clock::now();
            auto error = library->performChangesAndWait([&](PHChangeRequest& r) {
                for (const auto& a : albums) {
                    if (round % 2 == 0) {
                        r.addAssetsToAlbum(a, {asset});
                    } else {
                        r.removeAssetsFromAlbum(a, {asset});
                    }
                }
            });
            if (error) {
                fail(error->localizedDescription());
            }
            auto [change, at] = waiter->wait(seen + 1);
            if (!change) {
                fail("no change delivered after a 10-album edit");
            }
            const std::size_t described = askEverything(*change, held);
            ours.push_back(millis(Clock::now() - start));
            if (described < 10) {
                fail("expected details for the 10 albums, got " + std::to_string(described));
            }
        }
        library->unregisterChangeObserver(waiter.get());
        report("photos_commit_10_albums_" + tag, median(ours), "sqlite-txn", median(peer));
    }

    // 100 scattered edits, commit to details.
    {
        std::vector<double> peer;
        {
            auto db = orExit(SqliteDatabase::open(databasePath(path), false));
            for (int round = 0; round < 3; ++round) {
                auto start = Clock::now();
                {
                    auto tx = orExit(SqliteTransaction::begin(db));
                    auto st = orExit(db.prepare("UPDATE assets SET favorite = 1 - favorite WHERE identifier = ?"));
                    for (int e = 0; e < 100; ++e) {
                        orExit(st.reset());
                        orExit(st.bind(1, ids[random() % ids.size()]).run());
                    }
                    orExit(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
                    orExit(tx.commit());
                }
                SyntheticLibrary::selectAssetIdentifiers(path);
                peer.push_back(millis(Clock::now() - start));
            }
        }
        auto library = openLibrary(path);
        auto waiter = std::make_shared<Waiter>();
        library->registerChangeObserver(waiter);
        auto recents = library
                           ->fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                                   PHAssetCollectionSubtype::smartAlbumUserLibrary, nullptr)
                           ->firstObject();
        std::vector<double> ours;
        for (int round = 0; round < 3; ++round) {
            auto before = library->fetchAssetsInAssetCollection(recents, nullptr);
            const std::size_t seen = waiter->count();
            std::vector<std::shared_ptr<PHAsset>> picked;
            for (int e = 0; e < 100; ++e) {
                picked.push_back(before->objectAtIndex(static_cast<std::int64_t>(random() % before->count())));
            }
            auto start = Clock::now();
            auto error = library->performChangesAndWait([&](PHChangeRequest& r) {
                for (std::size_t e = 0; e < picked.size(); ++e) {
                    if (e % 4 == 0) {
                        r.deleteAsset(picked[e]->localIdentifier());
                    } else {
                        r.setFavorite(picked[e]->localIdentifier(), !picked[e]->isFavorite());
                    }
                }
            });
            if (error) {
                fail(error->localizedDescription());
            }
            auto [change, at] = waiter->wait(seen + 1);
            if (!change) {
                fail("no change delivered after 100 edits");
            }
            auto d = change->changeDetailsForFetchResult(before);
            ours.push_back(millis(Clock::now() - start));
            if (!d || !d->hasIncrementalChanges()) {
                fail("expected incremental details");
            }
        }
        library->unregisterChangeObserver(waiter.get());
        report("photos_details_100_edits_" + tag, median(ours), "sqlite-txn+select", median(peer));
    }

    // Commit in one process to the observer call in another.
    {
        const std::string& target = ids[ids.size() / 3];
        constexpr int kRounds = 15;
        std::vector<double> peer;
        {
            Child child({options.self, "--notify-child", "sqlite", path, target});
            for (int round = 0; round < kRounds; ++round) {
                child.send("go");
                const auto start = std::stoll(child.receiveOrFail("the notifying child"));
                peer.push_back(static_cast<double>(nowNanos() - start) / 1e6);
            }
        }
        auto library = openLibrary(path);
        fetchEverything(*library);
        auto waiter = std::make_shared<Waiter>();
        library->registerChangeObserver(waiter);
        std::vector<double> ours;
        {
            Child child({options.self, "--notify-child", "library", path, target});
            for (int round = 0; round < kRounds; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 30));
                const std::size_t seen = waiter->count();
                child.send("go");
                const auto start = std::stoll(child.receiveOrFail("the notifying child"));
                auto [change, at] = waiter->wait(seen + 1);
                if (!change) {
                    fail("no change delivered from the other process");
                }
                ours.push_back(static_cast<double>(at - start) / 1e6);
            }
        }
        library->unregisterChangeObserver(waiter.get());
        report("photos_cross_process_notify_" + tag, median(ours), "sqlite-commit+pipe", median(peer));
    }
    fs::remove_all(path);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    options.self = fs::canonical("/proc/self/exe").string();
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "--notify-child") {
            return notifyChild(args[1], args[2], args[3]);
        }
        // Child modes: a host's start, and its peer; each says "done" once it holds what it read.
        if (args.size() == 2 && args[0] == "--open-child") {
            auto library = openLibrary(args[1]);
            const auto held = fetchEverything(*library);
            std::cout << (held.objects > 0 ? "done" : "empty") << std::endl;
            return 0;
        }
        // A synthetic library left in PATH (1,000 albums), for measuring a command on it by hand.
        if (args.size() == 3 && args[0] == "--write-library") {
            if (auto written = SyntheticLibrary::write(args[1], std::stoul(args[2]), 1000); !written) {
                std::cerr << "photos_bench: " << written.error().describe() << "\n";
                return 1;
            }
            return 0;
        }
        if (args.size() == 2 && args[0] == "--select-child") {
            std::cout << (SyntheticLibrary::selectAllIdentifiers(args[1]) > 0 ? "done" : "empty") << std::endl;
            return 0;
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--help") {
                std::cout << "usage: photos_bench [--sizes N,N,...] [--budget SECONDS] [--photolib PATH]\n"
                             "Builds synthetic libraries (1,000 albums; default sizes 10000,100000) in a scratch "
                             "folder and prints\nRESULT lines: each figure beside a peer measured in the same run. "
                             "Sizes not started within\nthe budget (default 900 s) are skipped.\n";
                return 0;
            }
            if (i + 1 >= args.size()) {
                std::cerr << "photos_bench: " << args[i] << " needs a value (see --help)\n";
                return 2;
            }
            if (args[i] == "--sizes") {
                options.sizes.clear();
                std::stringstream list(args[++i]);
                std::string item;
                while (std::getline(list, item, ',')) {
                    options.sizes.push_back(std::stoul(item));
                    if (options.sizes.back() < 1000) {
                        std::cerr << "photos_bench: size " << item << " is below 1000\n";
                        return 2;
                    }
                }
            } else if (args[i] == "--budget") {
                options.budgetSeconds = std::stod(args[++i]);
            } else if (args[i] == "--photolib") {
                options.photolib = args[++i];
            } else {
                std::cerr << "photos_bench: unknown option " << args[i] << " (see --help)\n";
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "photos_bench: " << e.what() << "\n";
        return 2;
    }
    const auto folder = fs::temp_directory_path() / ("photos-bench-" + std::to_string(std::random_device{}()));
    const auto start = Clock::now();
    try {
        fs::create_directories(folder);
        for (auto n : options.sizes) {
            const double spent = millis(Clock::now() - start) / 1000;
            if (spent > options.budgetSeconds) {
                std::cerr << "photos_bench: size " << n << " skipped: budget of " << options.budgetSeconds
                          << " s spent\n";
                continue;
            }
            benchSize(options, n, folder);
        }
    } catch (const std::exception& e) {
        std::cerr << "photos_bench: " << e.what() << "\n";
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
