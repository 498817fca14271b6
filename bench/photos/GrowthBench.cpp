// photos_growth_bench: how what a user of a large photo library waits for grows with its size. On synthetic
// libraries of 10k, 100k and 1M assets (albums of 1,000 assets each: 1,000 albums at 1M), each measure is
// taken beside a peer in the same run, median of 3 rounds, and printed as one table with a column per size
// (and as RESULT lines, as every benchmark here prints them):
//
//   fotavia albums               the whole process: open, authorization and the manager's fetch of every
//                                album with its counts; time and peak resident size / `sqlite3` counting
//                                every album's members per media type
//   first 200 assets             a fresh process's own timer around: open, fetch all assets, the objects at
//                                positions 0..199 and their identifiers / the same 200 identifiers with a
//                                plain SELECT ... LIMIT 200
//   middle 200 assets            as the first 200, at positions n/2 .. n/2+199 of the smart album of every
//                                asset (the grid of a photo browser) / the plain SELECT ... LIMIT 200 OFFSET n/2
//   scroll to the end            a fresh process looking at every position of that smart album in turn, as a
//                                grid scrolled to its end does: its time, peak resident size (with the store's
//                                pages mapped from its file) and own memory at the end / the same process
//                                reading the album's whole list as objects (what a host held before)
//   photolib list --albums       the whole process / `sqlite3` counting the same members
//   photolib list                time to the first row (read through a pipe), the whole process, its peak
//                                resident size / `sqlite3` selecting the same columns
//   favourite edit, in-process   in a host holding every album's fetch result: from the commit call until
//                                the observer has the change and the details for everything held / the same
//                                UPDATE in a plain transaction
//   favourite edit, cross-process another process commits; from its commit call until this process's
//                                observer has the change / a plain commit followed by a pipe write
//
// The libraries are kept in a cache folder between runs (writing the 1M one takes minutes).
#include "BenchProcess.hpp"
#include "Photos/Photos.hpp"
#include "Sqlite.hpp"
#include "SyntheticLibrary.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vistello::Result;

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr int kRounds = 3;

template <class T> T orFail(Result<T> result)
{
    if (!result) {
        fail(result.error().describe());
    }
    return std::move(result).value();
}

void orFail(const Result<void>& result)
{
    if (!result) {
        fail(result.error().describe());
    }
}

struct ProcessRun {
    double millis = 0;
    double peakMiB = 0;
    double firstRowMillis = -1;
};

// A whole process through the small photos_measure launcher (a child started straight from this large
// process would inherit its memory high-water mark). `headerLines` >= 0 reads its output through a pipe and
// times the first row after that many header lines.
ProcessRun runProcess(const std::vector<std::string>& argv, int headerLines = -1)
{
    std::vector<std::string> launcher{PHOTOS_MEASURE_PATH};
    if (headerLines >= 0) {
        launcher.insert(launcher.end(), {"--first-row-after", std::to_string(headerLines)});
    }
    launcher.insert(launcher.end(), argv.begin(), argv.end());
    Child child(launcher);
    std::istringstream line(child.receiveOrFail(argv[0]));
    ProcessRun run;
    if (!(line >> run.millis >> run.peakMiB) || (headerLines >= 0 && !(line >> run.firstRowMillis))) {
        fail(argv[0] + " failed");
    }
    if (headerLines >= 0 && run.firstRowMillis < 0) {
        fail(argv[0] + " wrote no rows");
    }
    return run;
}

// What a host holds: every smart album and album list, and each collection's assets.
struct Held {
    std::vector<std::shared_ptr<PHFetchResult<PHAssetCollection>>> lists;
    std::vector<std::shared_ptr<PHFetchResult<PHAsset>>> albums;
};

Held fetchEverything(PHPhotoLibrary& library)
{
    Held held;
    for (const auto type : {PHAssetCollectionType::smartAlbum, PHAssetCollectionType::album}) {
        auto collections = library.fetchAssetCollections(type, PHAssetCollectionSubtype::any, nullptr);
        held.lists.push_back(collections);
        collections->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
            held.albums.push_back(library.fetchAssetsInAssetCollection(c, nullptr));
        });
    }
    return held;
}

// Asks the change about everything held and, as a host does, keeps the results after it.
std::size_t askEverything(PHChange& change, Held& held)
{
    std::size_t described = 0;
    for (auto& r : held.lists) {
        if (auto details = change.changeDetailsForFetchResult(r)) {
            r = details->fetchResultAfterChanges();
            ++described;
        }
    }
    for (auto& r : held.albums) {
        if (auto details = change.changeDetailsForFetchResult(r)) {
            r = details->fetchResultAfterChanges();
            ++described;
        }
    }
    return described;
}

std::shared_ptr<PHFetchResult<PHAsset>> everyAssetAlbum(PHPhotoLibrary& library)
{
    auto album = library
                     .fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                            PHAssetCollectionSubtype::smartAlbumUserLibrary, nullptr)
                     ->firstObject();
    if (!album) {
        fail("the library has no smart album of every asset");
    }
    return library.fetchAssetsInAssetCollection(album, nullptr);
}

// A figure of this process's /proc status ("VmHWM:", "RssAnon:") in MiB.
double statusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(field.size())) / 1024;
        }
    }
    return -1;
}

// Child modes: 200 assets as objects, from the first position of all assets or from the middle of the smart
// album of every asset, and the plain SELECT of the same; each prints the time it took, from before the open.
int twoHundredAssetsChild(const std::string& path, bool middle)
{
    const auto start = Clock::now();
    auto library = openLibrary(path);
    auto list = middle ? everyAssetAlbum(*library) : library->fetchAllAssets();
    std::size_t bytes = 0;
    const std::int64_t from = middle ? list->count() / 2 : 0;
    for (std::int64_t i = from; i < from + 200; ++i) {
        auto asset = list->objectAtIndex(i);
        if (!asset) {
            fail("the library has too few assets");
        }
        bytes += asset->localIdentifier().size();
    }
    const double ms = millis(Clock::now() - start);
    std::cout << (bytes > 0 ? ms : -1) << std::endl;
    return 0;
}

int twoHundredAssetsSqliteChild(const std::string& path, bool middle)
{
    const auto start = Clock::now();
    auto db = orFail(SqliteDatabase::open(databasePath(path), false, true));
    std::int64_t from = 0;
    if (middle) {
        auto count = orFail(db.prepare("SELECT count(*) FROM assets"));
        orFail(count.step());
        from = count.columnInt(0) / 2;
    }
    auto st = orFail(db.prepare("SELECT identifier FROM assets ORDER BY creation_date, id LIMIT 200 OFFSET ?"));
    st.bind(1, from);
    std::size_t rows = 0;
    std::size_t bytes = 0;
    while (orFail(st.step())) {
        bytes += st.columnText(0).size();
        ++rows;
    }
    const double ms = millis(Clock::now() - start);
    std::cout << (rows == 200 && bytes > 0 ? ms : -1) << std::endl;
    return 0;
}

// Every position in turn (`whole` false), or the whole list as objects: prints the time, the peak resident size
// and the anonymous memory resident at the end.
int scrollChild(const std::string& path, bool whole)
{
    const auto start = Clock::now();
    auto library = openLibrary(path);
    auto all = everyAssetAlbum(*library);
    std::size_t bytes = 0;
    if (whole) {
        for (const auto& asset : *all->objects()) {
            bytes += asset->localIdentifier().size();
        }
    } else {
        const std::int64_t n = all->count();
        for (std::int64_t i = 0; i < n; ++i) {
            auto asset = all->objectAtIndex(i);
            bytes += asset ? asset->localIdentifier().size() : 0;
        }
    }
    const double ms = millis(Clock::now() - start);
    // The peak counts the store's pages mapped from the file (clean and shared); the memory of its own stays.
    std::cout << (bytes > 0 ? ms : -1) << " " << statusMiB("VmHWM:") << " " << statusMiB("RssAnon:") << std::endl;
    return 0;
}

struct Options {
    std::vector<std::size_t> sizes{10000, 100000, 1000000};
    fs::path cache;
    std::string photolib = PHOTOLIB_PATH;
    std::string fotavia = FOTAVIA_PATH;
    std::string self;
};

// One line of the table: our figure per size, and the peer's where there is one.
struct Row {
    std::string key;   // RESULT name, the size is appended
    std::string label; // in the table
    std::string unit;
    std::string aim;
    std::string peerName;
    std::map<std::size_t, double> ours, peer;
};

class Table {
public:
    Row& row(const std::string& key, const std::string& label, const std::string& unit, const std::string& aim,
             const std::string& peerName)
    {
        for (auto& r : rows_) {
            if (r.key == key) {
                return r;
            }
        }
        rows_.push_back(Row{key, label, unit, aim, peerName, {}, {}});
        return rows_.back();
    }
    void set(const std::string& key, std::size_t size, double ours, double peer)
    {
        for (auto& r : rows_) {
            if (r.key == key) {
                r.ours[size] = ours;
                r.peer[size] = peer;
                std::cout << "RESULT " << key << "_" << sizeName(size) << " ours=" << ours << r.unit
                          << " peer=" << r.peerName << ":" << peer << r.unit
                          << " ratio=" << (peer > 0 ? ours / peer : 0) << std::endl;
                return;
            }
        }
    }
    void print(const std::vector<std::size_t>& sizes) const
    {
        constexpr int kLabel = 50;
        constexpr int kCell = 11;
        std::ostringstream out;
        out << std::fixed << std::setprecision(1);
        out << std::left << std::setw(kLabel) << "measure (median of 3)";
        for (auto n : sizes) {
            out << std::right << std::setw(kCell) << sizeName(n);
        }
        out << "  aim\n";
        auto line = [&](const std::string& label, const std::map<std::size_t, double>& values, bool ratio, const Row& r,
                        const std::string& aim) {
            out << std::left << std::setw(kLabel) << label;
            for (auto n : sizes) {
                std::ostringstream cell;
                cell << std::fixed << std::setprecision(ratio ? 2 : 1);
                if (ratio) {
                    auto o = r.ours.find(n);
                    auto p = r.peer.find(n);
                    if (o != r.ours.end() && p != r.peer.end() && p->second > 0) {
                        cell << o->second / p->second << "x";
                    } else {
                        cell << "-";
                    }
                } else if (auto v = values.find(n); v != values.end()) {
                    cell << v->second;
                } else {
                    cell << "-";
                }
                out << std::right << std::setw(kCell) << cell.str();
            }
            out << (aim.empty() ? "" : "  " + aim) << "\n";
        };
        for (const auto& r : rows_) {
            line(r.label + " (" + r.unit + ")", r.ours, false, r, r.aim);
            line("  peer: " + r.peerName, r.peer, false, r, "");
            line("  ratio", {}, true, r, "");
        }
        std::cout << "\n" << out.str() << std::flush;
    }

private:
    std::vector<Row> rows_;
};

// The SQL of the peers. Every album with its members counted per media type, and the smart albums' counts
// from the assets (what `fotavia albums` shows).
const char* const kAlbumCountsSql =
    "SELECT count(*), sum(media_type = 1), sum(media_type = 2), sum(media_type = 3), sum(favorite) FROM assets; "
    "SELECT al.identifier, al.title, count(a.id), sum(a.media_type = 1), sum(a.media_type = 2), "
    "sum(a.media_type = 3) FROM albums al LEFT JOIN album_members m ON m.album_id = al.id "
    "LEFT JOIN assets a ON a.id = m.asset_id GROUP BY al.id ORDER BY al.title;";
// Every album with its member count, and the smart albums' (what `photolib list --albums` shows).
const char* const kMemberCountsSql =
    "SELECT count(*), sum(media_type = 2), sum(favorite) FROM assets; "
    "SELECT al.identifier, al.title, (SELECT count(*) FROM album_members m WHERE m.album_id = al.id) "
    "FROM albums al ORDER BY al.title;";
// The columns `photolib list` shows, in its order.
const char* const kListSql = "SELECT identifier, media_type, width, height, duration, creation_date, favorite, "
                             "subtypes, original FROM assets ORDER BY creation_date, id;";

// The cached library of `n` assets, written first when the cache has none.
std::string libraryFor(const Options& options, std::size_t n)
{
    const std::size_t albums = std::max<std::size_t>(1, n / 1000);
    const fs::path path = options.cache / ("lib-" + std::to_string(n) + "-" + std::to_string(albums));
    if (fs::exists(path / "library.sqlite")) {
        return path.string();
    }
    const fs::path partial = path.string() + ".partial";
    fs::remove_all(partial);
    fs::create_directories(options.cache);
    std::cerr << "photos_growth_bench: writing a library of " << n << " assets in " << albums << " albums to "
              << path.string() << " ...\n";
    const auto start = Clock::now();
    orFail(SyntheticLibrary::write(partial.string(), n, albums));
    runProcess({options.photolib, "--library", partial.string(), "access", "set", "fotavia", "authorized"});
    fs::rename(partial, path);
    std::cerr << "photos_growth_bench: " << n << " assets written in " << std::fixed << std::setprecision(1)
              << millis(Clock::now() - start) / 1000 << " s\n";
    return path.string();
}

template <class F> double medianOf(F&& f)
{
    std::vector<double> values;
    for (int round = 0; round < kRounds; ++round) {
        values.push_back(f());
    }
    return median(values);
}

void benchSize(const Options& options, std::size_t n, Table& table)
{
    const std::string path = libraryFor(options, n);
    const std::string db = databasePath(path);

    {
        std::vector<double> ours, oursRss, peer, peerRss;
        for (int round = 0; round < kRounds; ++round) {
            const auto o = runProcess({options.fotavia, "--library", path, "albums"});
            const auto p = runProcess({"sqlite3", "-readonly", db, kAlbumCountsSql});
            ours.push_back(o.millis);
            oursRss.push_back(o.peakMiB);
            peer.push_back(p.millis);
            peerRss.push_back(p.peakMiB);
        }
        table.set("growth_fotavia_albums", n, median(ours), median(peer));
        table.set("growth_fotavia_albums_rss", n, median(oursRss), median(peerRss));
    }
    {
        auto timed = [&](const char* mode) {
            return medianOf([&] {
                Child child({options.self, mode, path});
                const double ms = std::stod(child.receiveOrFail(mode));
                if (ms < 0) {
                    fail(std::string(mode) + " read nothing");
                }
                return ms;
            });
        };
        const double ours = timed("--first-assets-child");
        table.set("growth_first_200_assets", n, ours, timed("--first-assets-sqlite-child"));
        const double middle = timed("--middle-assets-child");
        table.set("growth_middle_200_assets", n, middle, timed("--middle-assets-sqlite-child"));
    }
    {
        std::vector<double> ours, oursRss, oursAnon, peer, peerRss, peerAnon;
        for (int round = 0; round < kRounds; ++round) {
            for (const bool whole : {false, true}) {
                const char* mode = whole ? "--whole-list-child" : "--scroll-child";
                Child child({options.self, mode, path});
                std::istringstream line(child.receiveOrFail(mode));
                double ms = -1;
                double rss = -1;
                double anon = -1;
                if (!(line >> ms >> rss >> anon) || ms < 0) {
                    fail(std::string(mode) + " read nothing");
                }
                (whole ? peer : ours).push_back(ms);
                (whole ? peerRss : oursRss).push_back(rss);
                (whole ? peerAnon : oursAnon).push_back(anon);
            }
        }
        table.set("growth_scroll_to_end", n, median(ours), median(peer));
        table.set("growth_scroll_to_end_rss", n, median(oursRss), median(peerRss));
        table.set("growth_scroll_to_end_anon", n, median(oursAnon), median(peerAnon));
    }
    {
        std::vector<double> ours, peer;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(runProcess({options.photolib, "--library", path, "list", "--albums"}).millis);
            peer.push_back(runProcess({"sqlite3", "-readonly", db, kMemberCountsSql}).millis);
        }
        table.set("growth_photolib_list_albums", n, median(ours), median(peer));
    }
    {
        std::vector<double> first, whole, rss, peerFirst, peerWhole, peerRss;
        for (int round = 0; round < kRounds; ++round) {
            const auto o = runProcess({options.photolib, "--library", path, "list"}, 1); // after its header
            const auto p = runProcess({"sqlite3", "-readonly", db, kListSql}, 0);
            first.push_back(o.firstRowMillis);
            whole.push_back(o.millis);
            rss.push_back(o.peakMiB);
            peerFirst.push_back(p.firstRowMillis);
            peerWhole.push_back(p.millis);
            peerRss.push_back(p.peakMiB);
        }
        table.set("growth_photolib_list_first_row", n, median(first), median(peerFirst));
        table.set("growth_photolib_list", n, median(whole), median(peerWhole));
        table.set("growth_photolib_list_rss", n, median(rss), median(peerRss));
    }

    // A favourite toggled in a running host that holds every album's fetch result.
    std::mt19937 random(42);
    const std::int64_t assetCount = [&] {
        auto reader = orFail(SqliteDatabase::open(db, false, true));
        auto st = orFail(reader.prepare("SELECT count(*) FROM assets"));
        orFail(st.step());
        return st.columnInt(0);
    }();
    {
        std::vector<double> peer;
        {
            auto writer = orFail(SqliteDatabase::open(db, false));
            for (int round = 0; round < kRounds; ++round) {
                const auto row = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(assetCount)) + 1;
                const auto start = Clock::now();
                auto tx = orFail(SqliteTransaction::begin(writer));
                auto st = orFail(writer.prepare("UPDATE assets SET favorite = 1 - favorite WHERE id = ?"));
                orFail(st.bind(1, row).run());
                orFail(writer.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'"));
                orFail(tx.commit());
                peer.push_back(millis(Clock::now() - start));
            }
        }
        auto library = openLibrary(path);
        auto waiter = std::make_shared<Waiter>();
        library->registerChangeObserver(waiter);
        auto held = fetchEverything(*library);
        auto all = library->fetchAllAssets();
        std::vector<double> ours;
        for (int round = 0; round < kRounds; ++round) {
            const auto asset = all->objectAtIndex(static_cast<std::int64_t>(random() % all->count()));
            const std::size_t seen = waiter->count();
            const auto start = Clock::now();
            if (auto error = library->performChangesAndWait(
                    [&](PHChangeRequest& r) { r.setFavorite(asset->localIdentifier(), !asset->isFavorite()); })) {
                fail(error->localizedDescription());
            }
            auto [change, at] = waiter->wait(seen + 1);
            if (!change) {
                fail("no change delivered after a favourite edit");
            }
            const std::size_t described = askEverything(*change, held);
            ours.push_back(millis(Clock::now() - start));
            if (described == 0) {
                fail("the favourite edit changed nothing held");
            }
            all = library->fetchAllAssets(); // the asset as it is now, for the next round
        }
        library->unregisterChangeObserver(waiter.get());
        table.set("growth_favorite_in_process", n, median(ours), median(peer));
    }
    {
        // The other process toggles one asset in the middle of the creation order each time it is asked.
        const std::string target = [&] {
            auto reader = orFail(SqliteDatabase::open(db, false, true));
            auto st = orFail(reader.prepare("SELECT identifier FROM assets WHERE id = ?"));
            orFail(st.bind(1, assetCount / 2 + 1).step());
            return st.columnText(0);
        }();
        auto acrossOnce = [&](const char* mode, const std::function<double(Child&)>& round) {
            Child child({PHOTOS_BENCH_PATH, "--notify-child", mode, path, target});
            std::vector<double> times;
            for (int r = 0; r < kRounds; ++r) {
                times.push_back(round(child));
            }
            return median(times);
        };
        const double peer = acrossOnce("sqlite", [](Child& child) {
            child.send("go");
            const auto start = std::stoll(child.receiveOrFail("the committing process"));
            return static_cast<double>(nowNanos() - start) / 1e6;
        });
        auto library = openLibrary(path);
        auto waiter = std::make_shared<Waiter>();
        library->registerChangeObserver(waiter);
        auto held = fetchEverything(*library);
        const double ours = acrossOnce("library", [&](Child& child) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::size_t seen = waiter->count();
            child.send("go");
            const auto start = std::stoll(child.receiveOrFail("the committing process"));
            auto [change, at] = waiter->wait(seen + 1);
            if (!change) {
                fail("no change delivered from the other process");
            }
            return static_cast<double>(at - start) / 1e6;
        });
        library->unregisterChangeObserver(waiter.get());
        table.set("growth_favorite_cross_process", n, ours, peer);
    }
}

int usage(std::ostream& out, int status)
{
    out << "usage: photos_growth_bench [--sizes N,N,...] [--cache DIR] [--photolib PATH] [--fotavia PATH]\n"
           "Measures what a user waits for on synthetic libraries of each size (default 10000,100000,1000000;\n"
           "albums of 1,000 assets), each beside a peer, and prints RESULT lines and one table with a column\n"
           "per size. The libraries are written once into the cache folder (default: photos-growth in the\n"
           "temporary folder) and reused; writing the one of 1,000,000 takes minutes.\n";
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    options.self = fs::canonical("/proc/self/exe").string();
    options.cache = fs::temp_directory_path() / "photos-growth";
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && (args[0] == "--first-assets-child" || args[0] == "--middle-assets-child")) {
            return twoHundredAssetsChild(args[1], args[0] == "--middle-assets-child");
        }
        if (args.size() == 2 &&
            (args[0] == "--first-assets-sqlite-child" || args[0] == "--middle-assets-sqlite-child")) {
            return twoHundredAssetsSqliteChild(args[1], args[0] == "--middle-assets-sqlite-child");
        }
        if (args.size() == 2 && (args[0] == "--scroll-child" || args[0] == "--whole-list-child")) {
            return scrollChild(args[1], args[0] == "--whole-list-child");
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--help" || args[i] == "-h") {
                return usage(std::cout, 0);
            }
            if (i + 1 >= args.size()) {
                std::cerr << "photos_growth_bench: " << args[i] << " needs a value\n";
                return usage(std::cerr, 2);
            }
            const std::string& value = args[++i];
            if (args[i - 1] == "--sizes") {
                options.sizes.clear();
                std::stringstream list(value);
                std::string item;
                while (std::getline(list, item, ',')) {
                    const bool digits =
                        !item.empty() && item.size() <= 9 && item.find_first_not_of("0123456789") == std::string::npos;
                    const std::size_t n = digits ? std::stoul(item) : 0;
                    if (n < 1000) {
                        std::cerr << "photos_growth_bench: size " << item << " is not a whole number of 1000 or more\n";
                        return 2;
                    }
                    options.sizes.push_back(n);
                }
            } else if (args[i - 1] == "--cache") {
                options.cache = value;
            } else if (args[i - 1] == "--photolib") {
                options.photolib = value;
            } else if (args[i - 1] == "--fotavia") {
                options.fotavia = value;
            } else {
                std::cerr << "photos_growth_bench: unknown option " << args[i - 1] << "\n";
                return usage(std::cerr, 2);
            }
        }
        if (options.sizes.empty()) {
            std::cerr << "photos_growth_bench: --sizes names no size\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "photos_growth_bench: " << e.what() << "\n";
        return 2;
    }
    Table table;
    table.row("growth_fotavia_albums", "fotavia albums, whole process", "ms", "< 50 ms at 1m", "sqlite3-cli");
    table.row("growth_fotavia_albums_rss", "fotavia albums, peak resident", "MiB", "< 40 MiB at 1m", "sqlite3-cli");
    table.row("growth_first_200_assets", "first 200 assets as objects, in-process", "ms", "< 20 ms at 1m",
              "sqlite-select-limit");
    table.row("growth_middle_200_assets", "200 assets from the middle of the grid's list, in-process", "ms",
              "< 20 ms at 1m", "sqlite-select-offset");
    table.row("growth_scroll_to_end", "every position of the grid's list in turn", "ms", "", "whole-list-read");
    table.row("growth_scroll_to_end_rss", "every position in turn, peak resident", "MiB", "", "whole-list-read");
    table.row("growth_scroll_to_end_anon", "every position in turn, own memory at the end", "MiB", "flat",
              "whole-list-read");
    table.row("growth_photolib_list_albums", "photolib list --albums, whole process", "ms", "", "sqlite3-cli");
    table.row("growth_photolib_list_first_row", "photolib list, first row", "ms", "", "sqlite3-cli");
    table.row("growth_photolib_list", "photolib list, whole process", "ms", "", "sqlite3-cli");
    table.row("growth_photolib_list_rss", "photolib list, peak resident", "MiB", "", "sqlite3-cli");
    table.row("growth_favorite_in_process", "favourite edit to details, in-process", "ms", "< 5 ms at 1m, flat",
              "sqlite-txn");
    table.row("growth_favorite_cross_process", "favourite edit to observer, cross-process", "ms", "< 20 ms",
              "sqlite-commit+pipe");
    int status = 0;
    try {
        for (auto n : options.sizes) {
            benchSize(options, n, table);
        }
    } catch (const std::exception& e) {
        std::cerr << "photos_growth_bench: " << e.what() << "\n";
        status = 1;
    }
    table.print(options.sizes);
    return status;
}
