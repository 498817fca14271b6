// browse_library PATH ASSETS [ALBUMS]: a new library of ASSETS pictures at PATH, each with a real original
// and its thumbnail, spread over ALBUMS albums (default: one per 1000 assets, as the growth benchmark has),
// written straight into the store; says how long it took and what the thumbnails take per asset.

#include "SyntheticLibrary.hpp"
#include "ThumbnailStore.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: browse_library PATH ASSETS [ALBUMS]\n";
        return 2;
    }
    const std::string path = argv[1];
    char* end = nullptr;
    const unsigned long long assets = std::strtoull(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || assets == 0) {
        std::cerr << "browse_library: the number of assets " << argv[2] << " is not a positive number\n";
        return 2;
    }
    unsigned long long albums = std::max(1ULL, assets / 1000);
    if (argc == 4) {
        albums = std::strtoull(argv[3], &end, 10);
        if (*argv[3] == '\0' || *end != '\0') {
            std::cerr << "browse_library: the number of albums " << argv[3] << " is not a number\n";
            return 2;
        }
    }
    std::error_code error;
    if (fs::exists(path, error) || error) {
        std::cerr << "browse_library: " << path << " exists already (a new folder is made there)\n";
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (auto written = SyntheticLibrary::write(path, assets, albums, SyntheticLibrary::Originals::pictures); !written) {
        std::cerr << "browse_library: cannot write the library " << path << ": " << written.error().describe() << "\n";
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto bytes = fs::file_size(fs::path(path) / ThumbnailStore::kFileName, error);
    std::cout << "browse_library: " << assets << " assets in " << albums << " albums written in " << std::fixed
              << std::setprecision(1) << seconds << " s; thumbnails "
              << (error ? 0.0 : static_cast<double>(bytes) / 1e6) << " MB, " << std::setprecision(0)
              << (error ? 0.0 : static_cast<double>(bytes) / static_cast<double>(assets)) << " bytes per asset\n";
    return 0;
}
