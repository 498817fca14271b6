#pragma once

#include "Photos/PhotosTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// What the library learns from a media file's header (pictures through libvips, videos through FFmpeg).
struct MediaInfo {
    PHAssetMediaType mediaType = PHAssetMediaType::unknown;
    std::int64_t pixelWidth = 0;  // after orientation
    std::int64_t pixelHeight = 0;
    double duration = 0;
    double frameRate = 0;
    std::optional<double> creationDate;  // seconds since the reference date, from the file's metadata
    std::string lensModel;
    std::string extension;               // lower case, with the dot
    PHAssetMediaSubtype subtypes = PHAssetMediaSubtype::none;
};

// Reads the header of `path`. A file that is not a picture or video gives an error text.
std::variant<MediaInfo, std::string> probeMedia(const std::string& path);

// The subtype rules (documented in the README), from the file name and what the header said.
PHAssetMediaSubtype subtypesFor(const std::string& fileName, const MediaInfo& info);
