#pragma once

#include "Foundation/Result.hpp"
#include "ImageIO/CGImage.hpp"
#include "Photos/PhotosTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// What the library learns from a media file (through image I/O's media properties: raster pictures on the
// allow-list, decoded so damage is found now; videos through its container reader).
struct MediaInfo {
    PHAssetMediaType mediaType = PHAssetMediaType::unknown;
    std::int64_t pixelWidth = 0; // after orientation
    std::int64_t pixelHeight = 0;
    double duration = 0;
    double frameRate = 0;
    std::optional<double> creationDate; // seconds since the reference date, from the file's metadata
    std::optional<int> creationOffset;  // seconds east of UTC the file wrote the date in, when it said
    std::string unreadableDate;         // a date the metadata holds that is not one (creationDate is then empty)
    std::string lensModel;
    std::string cameraMake;
    std::string cameraModel;
    std::optional<double> latitude; // degrees, north and east positive; both or neither
    std::optional<double> longitude;
    std::string extension; // lower case, with the dot
    PHAssetMediaSubtype subtypes = PHAssetMediaSubtype::none;
};

// Reads the file open on `fd`; `bytes` is its whole content when the caller has it in memory (pictures
// are only read from memory: a file passed without its bytes can only be a video). `path` names the file
// in error texts and gives the name-based subtypes. Failures describe themselves as "<path>: <reason>". With
// `picture`, a picture's check decode also gives it, upright, at most `pictureSide` on its larger side.
vistello::Result<MediaInfo> probeOpenMedia(const std::string& path, int fd, std::span<const std::uint8_t> bytes,
                                           std::shared_ptr<CGImage>* picture = nullptr, std::size_t pictureSide = 0);

// Opens and reads `path` (for callers that have nothing open).
vistello::Result<MediaInfo> probeMedia(const std::string& path);

// A file the library cannot take: "<path>: <reason>", with the errno value when there is one.
vistello::Error unusableMedia(const std::string& path, std::string reason, std::string operation, int code = 0);

// The subtype rules (documented in the README), from the file name and what the header said.
PHAssetMediaSubtype subtypesFor(const std::string& fileName, const MediaInfo& info);

// "YYYY:MM:DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS[.fraction]" to seconds since the reference date. The time
// is local to `offset` ("+02:00") when given, else to a zone written after it ("Z", "+02:00"), else (EXIF
// without an offset, a camera's local time) to this machine's time zone. None for a date that is not one.
// `zone`, when given, hears the offset (seconds east of UTC) the date was written in, when one was written (a time
// marked "Z" keeps none: containers write UTC wherever they are).
std::optional<double> parseMediaDate(const std::string& text, const std::string& offset,
                                     std::optional<int>* zone = nullptr);
