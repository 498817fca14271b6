#pragma once

#include "HeifDecoder.hpp"
#include "ImageIO/CGImage.hpp"
#include "ImageIO/MediaProperties.hpp"
#include "VipsRuntime.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The part of image I/O that stands on libvips and FFmpeg is built as a separate module
// (libfotavia-media.so) and loaded on first need, so a process that reads only JPEG files, or prints
// its help, never maps the hundred-odd libraries those two bring. The module exports one table;
// everything else in it is hidden.
struct MediaModule {
    static constexpr int kVersion = 4;

    int version;
    bool (*vipsStart)();
    bool (*vipsIsStarted)();
    vistello::Result<VipsRuntime::Probe> (*vipsProbe)(std::span<const std::uint8_t> bytes);
    vistello::Result<std::shared_ptr<CGImage>> (*vipsThumbnail)(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                                bool transform, bool allowFloat);
    vistello::Result<HeifDecoder::Probe> (*heifProbe)(std::span<const std::uint8_t> bytes);
    vistello::Result<std::shared_ptr<CGImage>> (*heifThumbnail)(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                                bool transform, bool allowFloat, bool always);
    std::vector<std::uint8_t> (*heifExif)(std::span<const std::uint8_t> bytes);
    vistello::Result<std::shared_ptr<CGImage>> (*videoPosterFrame)(const std::string& path, std::size_t maxPixelSize);
    // MediaProperties' metadata of a picture format other than JPEG, and its video reader.
    void (*otherPictureMetadata)(std::span<const std::uint8_t> bytes, vistello::MediaProperties& p);
    std::optional<vistello::MediaProperties> (*videoProperties)(int fd, vistello::MediaProperties::Failure* failure);

    // The loaded module's table, loading it on the first call (thread-safe); null when the module
    // cannot be found or loaded. Looked for beside the binary holding this code, in "fotavia/", then
    // in the installed library folder, then where the build put it.
    static const MediaModule* get();
    // What get() answers null for, named.
    static vistello::Error missing(const char* operation);
    // The table when the module has been loaded already; never loads it.
    static const MediaModule* loaded();
};

// The module's own implementations (compiled into the module only).
vistello::Result<std::shared_ptr<CGImage>> videoPosterFrameAtPath(const std::string& path, std::size_t maxPixelSize);
void mediaModuleOtherMetadata(std::span<const std::uint8_t> bytes, vistello::MediaProperties& p);
std::optional<vistello::MediaProperties> mediaModuleVideoProperties(int fd,
                                                                    vistello::MediaProperties::Failure* failure);

extern "C" const MediaModule* fotavia_media_module();
