// Times the import service against durable copies made without it, on the same disk in the same run.
//
//   import_1g         one 1 GiB file:   importMusic  vs  `cp` then `sync` of the copy
//   import_1000x100k  1000 x 100 KiB:   importMusic  vs  per file copy_file_range + fsync file + fsync folder
//   import_sparse_1g  1 GiB, 1 MiB data: importMusic  vs  `cp --sparse=always` then `sync` of the copy
//                     (with the allocated blocks of source, our copy and the peer's on a BLOCKS line)
// and both against plain `cp` (not durable) for reference. Lower is better; times are medians in seconds.

#include "ImportedMusicManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using vistello::PropertyList;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "import_bench: " << what << "\n";
    std::exit(1);
}

// Repeats one 1 MiB block of varied bytes and shortens the last write to fit. A size of 2.5 MiB is
// written as 1, 1 and 0.5 MiB; a size of 100 KiB takes a single write.
void writeFile(const fs::path& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    for (std::size_t written = 0; written < size;) {
        std::size_t n = std::min(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    // A failed write leaves the stream in a failed state and later writes do nothing, so one check
    // after the loop is enough for the errors met in it.
    if (!out) {
        fail("cannot write " + path.string());
    }
}

// Measures elapsed time, not processor time, so waiting for the disk and for child processes
// counts.
double timed(const std::function<void()>& work)
{
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Round r runs one side first and round r + 1 the other, so that neither always meets the warmer cache.
void inTurn(int round, const std::function<void()>& ours, const std::function<void()>& peer)
{
    if (round % 2 == 0) {
        ours();
        peer();
    } else {
        peer();
        ours();
    }
}

// Sorts its own copy, so the caller's samples keep their order. For 4, 1, 3, 2 the two middle
// values are 2 and 3 and the result is 2.5. The list must not be empty, which main ensures by
// running at least one round.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        fail("command failed: " + command);
    }
}

// Inside single quotes the shell takes every character literally except the quote itself, so that
// one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. The space
// in "big file.bin" depends on this.
std::string quoted(const fs::path& path)
{
    std::string out = "'";
    for (char c : path.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The floor: a durable copy with nothing else around it.
void durableCopy(const fs::path& from, const fs::path& folder, int folderFd, const std::string& name)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // O_EXCL makes the open fail if the name is already there, so the folder has to be emptied
    // before each round.
    int out = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        fail("cannot open for the floor copy into " + folder.string());
    }
    for (;;) {
        // With null offsets both files advance their own positions, so each call goes on where the
        // last one stopped. A call may copy less than asked; only a return of 0 means the end of
        // the source.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n < 0) {
            fail("copy_file_range failed");
        }
        if (n == 0) {
            break;
        }
    }
    // Syncing the file makes its contents durable, and syncing the folder does the same for the
    // new name. Without the second, a crash could lose the entry although the data had been
    // written.
    if (::fsync(out) != 0 || ::fsync(folderFd) != 0) {
        fail("fsync failed");
    }
    ::close(in);
    ::close(out);
}

// A ratio below 1 means the import was faster: 0.5 s against 0.4 s prints 1.250. The flush gets
// each line out as soon as its figure is known, even when stdout is a pipe.
void result(const char* metric, double ours, const char* peer, double theirs)
{
    std::printf("RESULT %s ours=%.4f peer=%s:%.4f ratio=%.3f\n", metric, ours, peer, theirs, ours / theirs);
    std::fflush(stdout);
}

} // namespace

// Runs the sparse file, the big file and the many small files in that order, through one service
// and one scratch folder. Each section builds its own source and keeps its own samples, and
// resetFolders clears both destinations between measurements.
int main(int argc, char** argv)
{
    bool onlySparse = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--sparse-only") {
            onlySparse = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << "usage: import_bench [--sparse-only] [--help]\n"
                         "Times importMusic against durable copies; prints RESULT lines (seconds, lower is better).\n"
                         "Environment: BENCH_DIR (scratch folder on the disk to measure, default $TMPDIR or /tmp),\n"
                         "BENCH_ROUNDS (rounds per figure, default 4; each side goes first in half of them), "
                         "BENCH_BIG_MIB (size of the big file, default 1024).\n";
            return 0;
        }
        fail("unknown argument " + arg + " (see --help)");
    }
    const char* dirEnv = std::getenv("BENCH_DIR");
    const char* tmpEnv = std::getenv("TMPDIR");
    // A variable that is set but empty counts as unset, so the scratch folder never lands at a
    // path built from an empty base.
    fs::path base = dirEnv && *dirEnv ? dirEnv : (tmpEnv && *tmpEnv ? tmpEnv : "/tmp");
    int rounds = std::max(1, std::atoi(std::getenv("BENCH_ROUNDS") ? std::getenv("BENCH_ROUNDS") : "4"));
    // strtoul returns 0 for text that doesn't start with a number, and the check below turns that
    // into an error.
    std::size_t bigMiB = std::getenv("BENCH_BIG_MIB") ? std::strtoul(std::getenv("BENCH_BIG_MIB"), nullptr, 10) : 1024;
    if (bigMiB == 0) {
        fail("BENCH_BIG_MIB must be a positive number of MiB");
    }

    std::error_code ec;
    fs::path root = base / ("import-bench-" + std::to_string(::getpid()));
    // create_directories also returns false when the folder already exists, so past this point the
    // folder is new. That matters because Cleanup deletes everything in it.
    if (!fs::create_directories(root, ec)) {
        fail("cannot create " + root.string() + ": " + ec.message());
    }
    // Runs on each return from main below here, the early one for --sparse-only included. The
    // error_code form of remove_all keeps a failed deletion from throwing out of the destructor.
    struct Cleanup {
        fs::path path;
        ~Cleanup()
        {
            std::error_code e;
            fs::remove_all(path, e);
        }
    } cleanup{root};

    // A bundle entitled to one group whose container lives inside the scratch folder.
    fs::create_directories(root / "bundle");
    {
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // the bundle is loaded from this folder.
        std::ofstream(root / "bundle/Entitlements.plist")
            << PropertyList(NSDictionary{{"application-groups", PropertyList::Array{"group.bench"}}}).toXML();
        std::ofstream(root / "bundle/Info.plist")
            << PropertyList(NSDictionary{{"ApplicationGroups", PropertyList::Array{"group.bench"}}}).toXML();
    }
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // XDG_DATA_HOME is set before the bundle, file manager and service are obtained, so that the
    // group container is resolved under root/data.
    auto bundle = NSBundle::bundleWithPath((root / "bundle").string());
    NSBundle::setMainBundle(bundle);
    auto service = std::make_shared<VistelloShare::ImportedMusicManager>();
    service->dependencies = VistelloShare::ImportedMusicManager::Dependencies{
        SBundle(bundle), NSFileManager::defaultManager(), NSNotificationCenter::make()};
    // Has to match the place where the service stores its imports: the size, block and entry
    // checks look here, and resetFolders deletes it.
    fs::path imported = root / "data/app-groups/group.bench/imported-music";
    fs::path peerFolder = root / "peer";

    // Only the peer folder is made again, because cp and durableCopy need it to exist; the import
    // has to create its own. Removing a folder that isn't there is no error, so this can run
    // before the first import and twice in a row.
    auto resetFolders = [&] {
        fs::remove_all(imported);
        fs::remove_all(peerFolder);
        fs::create_directories(peerFolder);
    };

    // A sparse file: 1 GiB long, 1 MiB of data in four pieces, ending in a hole.
    {
        fs::create_directories(root / "src");
        fs::path source = root / "src/sparse.bin";
        {
            int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // Four pieces of 256 KiB make up the 1 MiB of data. They are non-zero because cp
            // --sparse=always turns runs of zeros into holes, which would leave it less to copy.
            std::string block(std::size_t{256} << 10, 'd');
            for (off_t at : {off_t{0}, off_t{300} << 20, off_t{600} << 20, off_t{900} << 20}) {
                if (fd < 0 || ::pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) {
                    fail("cannot write " + source.string());
                }
            }
            // The last piece ends at 900 MiB + 256 KiB; ftruncate extends the length to 1 GiB
            // without writing anything. The fsync gets the source's own data to disk now, so no
            // timed copy has to pay for it.
            if (::ftruncate(fd, off_t{1} << 30) != 0 || ::fsync(fd) != 0) {
                fail("cannot size " + source.string());
            }
            ::close(fd);
        }
        // st_blocks counts units of 512 bytes on Linux, so 1 MiB of data is about 2048 and a fully
        // allocated 1 GiB about 2097152. That difference shows whether a copy kept the holes.
        auto blocks = [](const fs::path& path) {
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) {
                fail("cannot stat " + path.string());
            }
            return static_cast<long long>(info.st_blocks);
        };
        std::vector<double> ours, peer;
        long long ourBlocks = 0;
        long long peerBlocks = 0;
        for (int r = 0; r < rounds; ++r) {
            auto importSparse = [&] {
                // Deleting old copies and syncing happen outside the timed part; otherwise writes
                // left by the step before would be charged to this one.
                resetFolders();
                ::sync();
                ours.push_back(timed([&] { service->importMusic(*NSURL::fileURLWithPath(source.string())); }));
                // The length includes holes, so this holds for a sparse copy as well as a full
                // one; how much was really allocated is left to the block count.
                if (fs::file_size(imported / "sparse.bin") != (std::uintmax_t{1} << 30)) {
                    fail("the import did not produce the whole file");
                }
                // Read before resetFolders, which deletes the copy being counted.
                ourBlocks = blocks(imported / "sparse.bin");
                resetFolders();
            };
            auto copySparse = [&] {
                resetFolders();
                ::sync();
                peer.push_back(timed([&] {
                    // Given a path, sync flushes that file instead of the whole system. The &&
                    // keeps a failed cp from being hidden by a sync that succeeds.
                    shell("cp --sparse=always " + quoted(source) + " " + quoted(peerFolder / "copy") + " && sync " +
                          quoted(peerFolder / "copy"));
                }));
                peerBlocks = blocks(peerFolder / "copy");
                resetFolders();
            };
            inTurn(r, importSparse, copySparse);
        }
        result("import_sparse_1g", median(ours), "cp-sparse+sync", median(peer));
        std::printf("BLOCKS import_sparse_1g source=%lld ours=%lld peer=%lld\n", blocks(source), ourBlocks, peerBlocks);
        std::fflush(stdout);
        fs::remove(source);
        if (onlySparse) {
            return 0;
        }
    }

    // One big file.
    {
        fs::create_directories(root / "src");
        fs::path source = root / "src/big file.bin";
        // Shifting by 20 turns MiB into bytes: 1024 becomes 1073741824.
        writeFile(source, bigMiB << 20);
        std::vector<double> ours, peer, plain;
        // Untimed warm-up: the first large copy of a run also pays for growing the page cache.
        service->importMusic(*NSURL::fileURLWithPath(source.string()));
        resetFolders();
        for (int r = 0; r < rounds; ++r) {
            auto importBig = [&] {
                resetFolders();
                ::sync();
                ours.push_back(timed([&] { service->importMusic(*NSURL::fileURLWithPath(source.string())); }));
                if (fs::file_size(imported / "big file.bin") != (bigMiB << 20)) {
                    fail("the import did not produce the whole file");
                }
                resetFolders(); // delete as we go: at most one copy on disk besides the source
            };
            auto copyBig = [&] {
                resetFolders();
                ::sync();
                peer.push_back(timed([&] {
                    shell("cp " + quoted(source) + " " + quoted(peerFolder / "copy") + " && sync " +
                          quoted(peerFolder / "copy"));
                }));
                resetFolders();
            };
            inTurn(r, importBig, copyBig);
            // The plain cp runs after the other two in every round and takes no part in the
            // alternation. Nothing is synced inside its timing, so it ends when cp exits, possibly
            // with data still in memory.
            resetFolders();
            ::sync();
            plain.push_back(timed([&] { shell("cp " + quoted(source) + " " + quoted(peerFolder / "copy")); }));
        }
        resetFolders();
        fs::remove(source);
        ::sync();
        // The label stays import_1g whatever BENCH_BIG_MIB says, so compare these lines only
        // between runs of the same size.
        result("import_1g", median(ours), "cp+sync", median(peer));
        result("import_1g_vs_plain_cp", median(ours), "cp", median(plain));
    }

    // Many small files.
    {
        constexpr int kCount = 1000;
        fs::path sources = root / "many";
        fs::create_directories(sources);
        std::vector<fs::path> files;
        for (int i = 0; i < kCount; ++i) {
            // Each name is distinct, which both the O_EXCL open in durableCopy and the entry count
            // after the round depend on.
            files.push_back(sources / ("track " + std::to_string(i) + ".mp3"));
            writeFile(files.back(), std::size_t{100} * 1024);
        }
        // Batches of 100 alternate between the two, so both see the same load on a shared machine.
        constexpr int kBatch = 100;
        std::vector<double> ours, peer, plain;
        for (int r = 0; r < rounds; ++r) {
            resetFolders();
            ::sync();
            // Opened after resetFolders, which deletes and recreates the folder: a descriptor kept
            // from an earlier round would refer to the deleted one.
            int folderFd = ::open(peerFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            double oursTotal = 0;
            double peerTotal = 0;
            for (int start = 0; start < kCount; start += kBatch) {
                auto importBatch = [&] {
                    for (int i = start; i < start + kBatch; ++i) {
                        service->importMusic(*NSURL::fileURLWithPath(files[i].string()));
                    }
                };
                auto floorBatch = [&] {
                    for (int i = start; i < start + kBatch; ++i) {
                        durableCopy(files[i], peerFolder, folderFd, files[i].filename().string());
                    }
                };
                // Adding the round number flips the order from one round to the next. In round 0
                // the import goes first for the batches starting at 0, 200, 400 and so on; in
                // round 1 it goes first for 100, 300, 500.
                if ((start / kBatch + r) % 2 == 0) {
                    oursTotal += timed(importBatch);
                    peerTotal += timed(floorBatch);
                } else {
                    peerTotal += timed(floorBatch);
                    oursTotal += timed(importBatch);
                }
            }
            ::close(folderFd);
            // A round gives one sample for each side, the sum of its ten batches, so the median is
            // over rounds and stands for all 1000 files.
            ours.push_back(oursTotal);
            peer.push_back(peerTotal);
            // Counts every entry in the folder, so an extra file left behind fails the run just as
            // a missing one does.
            if (std::distance(fs::directory_iterator(imported), fs::directory_iterator()) != kCount) {
                fail("the imports did not produce every file");
            }
            resetFolders();
            ::sync();
            plain.push_back(timed([&] { shell("cp " + quoted(sources) + "/* " + quoted(peerFolder)); }));
        }
        resetFolders();
        result("import_1000x100k", median(ours), "durable-copy-floor", median(peer));
        result("import_1000x100k_vs_plain_cp", median(ours), "cp", median(plain));
    }
    return 0;
}
