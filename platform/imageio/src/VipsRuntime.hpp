#pragma once

#include "Foundation/Result.hpp"
#include "ImageIO/CGImage.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// libvips as the general decoder: started once per process (thread-safe), with its operation cache
// off (sources are decoded from memory that may be reused) and its warnings kept quiet.
struct VipsRuntime {
    struct Probe {
        std::size_t width = 0;
        std::size_t height = 0;
        int orientation = 1;
    };

    // Starts libvips (and libheif) on the calling thread unless it has started: loads its codec modules,
    // registers its types and blocks every loader but the raster photo formats. False when either could
    // not start.
    static bool start();
    // True once start() has succeeded.
    static bool isStarted();

    // The header of an image libvips can load from `bytes`; fails when no allowed loader takes them.
    static vistello::Result<Probe> probe(std::span<const std::uint8_t> bytes);

    // A thumbnail whose larger side is at most `limit` (never enlarged), upright when `transform`;
    // with `allowFloat`, high-depth images also carry float samples. Never null on success.
    static vistello::Result<std::shared_ptr<CGImage>> thumbnail(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                                bool transform, bool allowFloat);
};
