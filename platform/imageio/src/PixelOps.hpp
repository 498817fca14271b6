#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Operations on 4-byte-per-pixel buffers (any channel order; all four channels treated alike).
struct PixelOps {
    // Shrinks `src` (srcW x srcH, rows srcStride bytes apart) to dstW x dstH by area averaging: each
    // output pixel is the mean of the source area it covers. Sizes must be 1 or more and no larger
    // than the source's; rows of `dst` are dstW * 4 bytes apart. False when memory is short.
    static bool shrink(const std::uint8_t* src, std::size_t srcW, std::size_t srcH, std::size_t srcStride,
                       std::uint8_t* dst, std::size_t dstW, std::size_t dstH);

    // Applies EXIF orientation 1..8 (anything else counts as 1). Returns the pixels with rows packed
    // (width * 4 bytes); sides are swapped for orientations 5 to 8.
    static std::vector<std::uint8_t> orient(const std::uint8_t* src, std::size_t w, std::size_t h, std::size_t stride,
                                            int orientation, std::size_t& outW, std::size_t& outH);

    // The size that fits (w, h) within `limit` on its larger side, keeping the aspect ratio (each
    // side at least 1).
    static void fit(std::size_t w, std::size_t h, std::size_t limit, std::size_t& outW, std::size_t& outH);
};
