#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// What the image code needs from a JPEG file's EXIF block: the orientation and the embedded
// thumbnail. Every offset is checked against the data, so any bytes are safe to read.
struct ExifReader {
    struct Info {
        int orientation = 1;                                    // 1 to 8; 1 when absent or out of range
        std::optional<std::span<const std::uint8_t>> thumbnail; // the embedded JPEG thumbnail's bytes
    };

    // Scans the JPEG markers before the image data for an APP1 "Exif" segment.
    static Info readJPEG(std::span<const std::uint8_t> jpeg);
    // Reads a TIFF-structured EXIF block (starting at its byte-order mark).
    static Info readTIFF(std::span<const std::uint8_t> tiff);
};
