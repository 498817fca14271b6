// Prints RESULT photos_add_1000 and photos_add_large: `photolib add` of 1,000 small JPEGs, and of 40 camera-sized
// ones, as a whole process, against `cp` of the same files followed by `sync` (what copying them in by hand and
// making them safe costs), measured in the same run, median of several rounds.
#include "CameraPicture.hpp"
#include "ImageIO/JPEGEncoder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

double timed(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes `count` pictures of the given size into `folder`, then times adding them against copying them.
void measure(const std::string& name, const std::string& photolib, const fs::path& folder, int count, std::size_t width,
             std::size_t height, std::uint32_t grainLevels)
{
    constexpr int kRounds = 5;
    const auto pictures = folder / (name + "-pictures");
    fs::create_directories(pictures);
    std::uintmax_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const auto file = pictures / ("IMG_" + std::to_string(10000 + i) + ".jpg");
        writeCameraJPEG(file, static_cast<std::uint32_t>(i), width, height, grainLevels);
        bytes += fs::file_size(file);
    }
    std::cerr << name << ": " << count << " JPEGs of " << width << "x" << height << ", " << bytes / count
              << " bytes each on average\n";
    std::vector<double> ours, peer;
    for (int round = 0; round < kRounds; ++round) {
        const auto lib = folder / ("lib" + std::to_string(round));
        const auto copy = folder / ("copy" + std::to_string(round));
        if (std::system((quote(photolib) + " --library " + quote(lib.string()) + " init >/dev/null").c_str()) != 0) {
            throw std::runtime_error("photolib init failed");
        }
        std::system("sync");
        // Alternating which goes first, so neither always finds the other's writes still being flushed.
        auto runOurs = [&] {
            ours.push_back(timed(quote(photolib) + " --library " + quote(lib.string()) + " add -q -r " +
                                 quote(pictures.string())));
        };
        auto runPeer = [&] {
            peer.push_back(timed("cp -r " + quote(pictures.string()) + " " + quote(copy.string()) + " && sync"));
        };
        if (round % 2 == 0) {
            runOurs();
            std::system("sync");
            runPeer();
        } else {
            runPeer();
            std::system("sync");
            runOurs();
        }
        fs::remove_all(lib);
        fs::remove_all(copy);
    }
    fs::remove_all(pictures);
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    const double o = ours[kRounds / 2], p = peer[kRounds / 2];
    std::cout << "RESULT " << name << " ours=" << o << "ms peer=cp+sync:" << p << "ms ratio=" << o / p << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::cout << "usage: photos_add_bench [PHOTOLIB]\nAdds 1,000 small JPEGs, then 40 camera-sized ones, with "
                     "photolib (default: the one built beside this program) and copies them with cp + sync; prints "
                     "a RESULT line for each.\n";
        return 0;
    }
    const std::string photolib = argc > 1 ? argv[1] : PHOTOLIB_PATH;
    const auto folder = fs::temp_directory_path() / ("photos-add-bench-" + std::to_string(std::random_device{}()));
    try {
        measure("photos_add_1000", photolib, folder, 1000, 320, 240, 9);
        // Grain as a 12-megapixel camera's sensor leaves: some megabytes a picture.
        measure("photos_add_large", photolib, folder, 40, 4032, 3024, 64);
    } catch (const std::exception& e) {
        std::cerr << "photos_add_bench: " << e.what() << "\n";
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
