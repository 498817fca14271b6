#pragma once

#include <string>
#include <vector>

// The consistency check of a store-backed library folder (`photolib check`): originals on disk that no
// asset names (orphans), assets whose original is gone (missing), and staging folders left by adds that
// were interrupted. Run on a library that PHPhotoLibrary::openLibraryAtPath has opened (so its schema
// is current).
struct PHLibraryCheck {
    struct Missing {
        std::string localIdentifier;
        std::string path;
    };
    std::vector<std::string> orphans;   // files under originals/ no asset names
    std::vector<Missing> missing;       // assets whose original file does not exist
    std::vector<std::string> staged;    // files in staging folders of processes that are gone
    std::vector<std::string> recovered; // staged originals of committed assets (moved in by repair)
    std::vector<std::string> busy;      // staging folders of adds still running (left alone)
    bool repaired = false;

    // With `repair`: staged originals of committed assets are moved into place, other staged files and
    // orphans removed. Missing originals cannot be repaired (remove those assets, or put the files back).
    // Throws std::runtime_error naming the folder when the library cannot be read.
    static PHLibraryCheck run(const std::string& libraryPath, bool repair);
};

// What photolib needs from the system that its own code does not reach directly.
namespace PHCommandSupport {
// Whether standard error is a terminal (progress is shown only there).
bool standardErrorIsTerminal();
// A point in time (seconds since 1970) in the local time zone with its offset: "2024-05-01 14:03:22 +02:00".
std::string localTimeText(double unixSeconds);
} // namespace PHCommandSupport
