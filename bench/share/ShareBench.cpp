// The vistello-share program end to end, each figure beside a peer measured in the same run:
//
//   share_100          one headless share of 100 x 1 MiB files, start to exit  vs  `cp` of the same files
//                      then `sync` of the copies (a durable copy, as the import is); medians in seconds
//   share_first_frame  start to the first frame drawn  vs  one frame at 60 Hz. The program reports the
//                      monotonic clock when its first frame is drawn (UIKIT_REPORT_FIRST_FRAME); the
//                      benchmark reads the same clock just before starting it. Headless, drawing the
//                      card's first snapshot; PNG encoding comes after the report
//   share_first_frame_cpu  the processor time the program had used by that first frame  vs  one frame
//   share_rss_2g       peak resident memory while importing one 2 GiB file  vs  the platform's extension budget
//
// Usage: share_bench PROGRAM SAMPLE [METRIC]; with METRIC, only that figure. Lower is better.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::cerr << "share_bench: " << what << "\n";
    std::exit(1);
}

struct Run {
    double seconds = 0;
    double peakMiB = 0;
    Clock::time_point started;
};

// Runs `argv` with `extraEnvironment` added, output discarded (stderr into `errors` when given); fails the
// benchmark unless it exits 0.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
        const std::string& errors = {})
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!errors.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
        fail("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        fail("lost " + argv[0]);
    }
    Run result;
    result.started = start;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(argv[0] + " failed (status " + std::to_string(status) + ")");
    }
    return result;
}

void writeFile(const fs::path& path, std::size_t size, std::mt19937_64& random)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    for (std::size_t written = 0; written < size;) {
        for (auto& word : block) {
            word = random();
        }
        const std::size_t n = std::min<std::size_t>(block.size() * sizeof(std::uint64_t), size - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    if (!out) {
        fail("cannot write " + path.string());
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void result(const std::string& metric, double ours, const std::string& peer, double theirs)
{
    std::printf("RESULT %s ours=%.4g peer=%s:%.4g ratio=%.3f\n", metric.c_str(), ours, peer.c_str(), theirs,
                ours / theirs);
    std::fflush(stdout);
}

struct FirstFrame {
    Clock::time_point at; // the monotonic clock (steady_clock is that clock here)
    double cpuMs = 0;     // processor time the program had used by then
};

FirstFrame firstFrame(const fs::path& errors)
{
    std::ifstream in(errors);
    const std::string prefix = "uikit: first frame at ";
    const std::string after = " after ";
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            FirstFrame frame;
            const double seconds = std::stod(line.substr(prefix.size()));
            frame.at =
                Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
            if (const auto cpu = line.find(after); cpu != std::string::npos) {
                frame.cpuMs = std::stod(line.substr(cpu + after.size())) * 1000;
            }
            return frame;
        }
    }
    fail("the program reported no first frame in " + errors.string());
}

std::vector<std::string> share(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {program, "--headless", "--auto-close", "--timeout", "600"});
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: share_bench PROGRAM SAMPLE [METRIC]\n";
        return 1;
    }
    const std::string only = argc == 4 ? argv[3] : "";
    auto wanted = [&](const std::string& metric) { return only.empty() || only == metric; };
    const std::string program = argv[1];
    const std::string sample = argv[2];
    const fs::path work = fs::temp_directory_path() / ("vistello-share-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::mt19937_64 random(42);

    if (wanted("share_100")) {
        const fs::path source = work / "source";
        fs::create_directories(source);
        std::vector<std::string> files;
        for (int i = 0; i < 100; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "track-%03d.ogg", i);
            writeFile(source / name, 1 << 20, random);
            files.push_back((source / name).string());
        }
        std::vector<double> ours;
        std::vector<double> peer;
        for (int round = 0; round < 6; ++round) {
            const fs::path data = work / ("data-" + std::to_string(round));
            const Run shared = run(share(program, files), {"XDG_DATA_HOME=" + data.string()});
            const fs::path copies = work / ("copies-" + std::to_string(round));
            fs::create_directories(copies);
            std::vector<std::string> cp{"cp"};
            cp.insert(cp.end(), files.begin(), files.end());
            cp.push_back(copies.string());
            std::vector<std::string> sync{"sync"};
            for (const auto& f : files) {
                sync.push_back((copies / fs::path(f).filename()).string());
            }
            sync.push_back(copies.string());
            const double copied = run(cp).seconds + run(sync).seconds;
            if (round > 0) { // the first round warms the caches
                ours.push_back(shared.seconds);
                peer.push_back(copied);
            }
            fs::remove_all(data);
            fs::remove_all(copies);
        }
        result("share_100", median(ours), "cp+sync", median(peer));
    }

    if (wanted("share_first_frame")) {
        std::vector<double> frames;
        std::vector<double> cpu;
        for (int round = 0; round < 6; ++round) {
            const fs::path data = work / "frame-data";
            const fs::path snapshots = work / "frames";
            const fs::path errors = work / "frame-errors";
            const Run shared = run(share(program, {"--snapshot", snapshots.string(), sample}),
                                   {"XDG_DATA_HOME=" + data.string(), "UIKIT_REPORT_FIRST_FRAME=1"}, errors.string());
            const auto drawn = firstFrame(errors);
            if (round > 0) {
                frames.push_back(std::chrono::duration<double, std::milli>(drawn.at - shared.started).count());
                cpu.push_back(drawn.cpuMs);
            }
            fs::remove_all(data);
            fs::remove_all(snapshots);
        }
        result("share_first_frame", median(frames), "frame-budget-60Hz", 16.7);
        // The same start's processor time: what the wait would shrink to on an idle machine, less loading.
        result("share_first_frame_cpu", median(cpu), "frame-budget-60Hz", 16.7);
    }

    if (wanted("share_rss_2g")) {
        const fs::path big = work / "album-master.wav";
        writeFile(big, std::size_t{2} << 30, random);
        const fs::path data = work / "big-data";
        const Run shared = run(share(program, {big.string()}), {"XDG_DATA_HOME=" + data.string()});
        result("share_rss_2g", shared.peakMiB, "platform-extension-budget", 120);
    }

    fs::remove_all(work);
    return 0;
}
