#pragma once

#include <cstddef>
#include <optional>
#include <string>

// What the HEIC benchmark writes and measures our image I/O against, kept here because only this
// layer may touch the C libraries.
struct HeifPeers {
    struct Picture {
        std::size_t width = 4032; // a phone's 12 megapixels
        std::size_t height = 3024;
        bool quadrants = false;     // red, green, blue and white quarters instead of a photo-like scene
        std::size_t thumbnail = 0;  // larger side of an embedded thumbnail image; 0 for none
        bool flatThumbnail = false; // the thumbnail made from a flat grey picture, to tell it from the image
        int orientation = 1;        // written as rotation and mirroring properties (1: none)
        int exifOrientation = 0;    // an EXIF block with this orientation and a capture date (0: no EXIF)
    };

    // Encodes `picture` as HEIC with libheif's HEVC encoder, quality 80. False when it cannot.
    static bool writeTestHEIC(const std::string& path, const Picture& picture);

    // The peer: libheif's full decode of the primary image into interleaved RGBA, as a program that
    // only shows the picture does it.
    static std::optional<std::size_t> decodePrimary(const std::string& path);
};
