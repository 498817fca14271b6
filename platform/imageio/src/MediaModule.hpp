#pragma once

#include "ImageIO/CGImage.hpp"
#include "VipsRuntime.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The part of image I/O that stands on libvips and FFmpeg is built as a separate module
// (libfotavia-media.so) and loaded on first need, so a process that reads only JPEG files, or prints
// its help, never maps the hundred-odd libraries those two bring. The module exports one table;
// everything else in it is hidden.
struct MediaModule {
    static constexpr int kVersion = 1;

    int version;
    bool (*vipsStart)();
    bool (*vipsIsStarted)();
    std::optional<VipsRuntime::Probe> (*vipsProbe)(std::span<const std::uint8_t> bytes);
    std::shared_ptr<CGImage> (*vipsThumbnail)(std::span<const std::uint8_t> bytes, std::size_t limit, bool transform,
                                              bool allowFloat);
    std::shared_ptr<CGImage> (*videoPosterFrame)(const std::string& path, std::size_t maxPixelSize);
    // The photo store's media probe, type-erased here (its types belong to the layer above):
    // std::variant<MediaInfo, std::string> (*)(const std::string& path).
    void (*probeMedia)();
    // PHAssetMediaSubtype (*)(const std::string& fileName, const MediaInfo& info).
    void (*subtypesFor)();

    // The loaded module's table, loading it on the first call (thread-safe); null when the module
    // cannot be found or loaded. Looked for beside the binary holding this code, in "fotavia/", then
    // in the installed library folder, then where the build put it.
    static const MediaModule* get();
    // The table when the module has been loaded already; never loads it.
    static const MediaModule* loaded();
};

// The module's own implementations (compiled into the module only).
std::shared_ptr<CGImage> videoPosterFrameAtPath(const std::string& path, std::size_t maxPixelSize);

extern "C" const MediaModule* fotavia_media_module();
