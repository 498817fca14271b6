#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What the thumbnail benchmark measures our image I/O against, kept here because only this layer
// may touch the C libraries.
struct ThumbnailPeers {
    struct Size {
        std::size_t width = 0;
        std::size_t height = 0;
    };

    // Writes a photo-like test JPEG (smooth colour fields with fine grain), quality 90, baseline or
    // progressive. False when the file cannot be written.
    static bool writeTestJPEG(const std::string& path, std::size_t width, std::size_t height, bool progressive);

    // The floor: reads the file and decodes it with libjpeg-turbo at scale eighths/8 into RGB, with no
    // resize and no conversion, into a buffer kept between calls.
    static std::optional<Size> decodeAtScale(const std::string& path, unsigned eighths);

    // libvips' own thumbnail call on the file, result made in memory.
    static std::optional<Size> vipsThumbnail(const std::string& path, int size);
};
