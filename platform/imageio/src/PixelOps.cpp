/*
 * Resizes and turns images of four 8-bit channels per pixel, working on raw buffers. shrink
 * averages by area, using weight tables that makeTaps builds separately for columns and rows;
 * orient rearranges whole pixels; fit computes a target size and touches no pixels. Source rows
 * may be padded, so they are reached through a stride, while output rows are tightly packed. The
 * callers supply valid, large enough buffers, as no sizes are checked against them here.
 */
#include "PixelOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Fourteen bits leave room in 32-bit sums: a full channel after the row blend is 255 * 256 =
// 65280, and 65280 * 16384 is about 1.07 billion, below the signed limit even with the rounding
// term. Two more bits would overflow it.
constexpr int kWeightBits = 14;
constexpr std::int32_t kOne = 1 << kWeightBits;

// For each output position: the first source index and fixed-point weights (summing to kOne) of the
// source cells its area covers.
struct Taps {
    // Entry j of the first three vectors describes output position j; its weights are the count[j]
    // values starting at offset[j] in the shared list.
    std::vector<std::size_t> first;
    std::vector<std::size_t> offset; // into weights
    std::vector<std::size_t> count;
    std::vector<std::int32_t> weights;
};

// Both lengths must be above zero. Going from 5 to 2 gives a scale of 2.5, so output 0 covers
// cells 0, 1 and half of 2, with shares 0.4, 0.4 and 0.2. These round to 6554, 6554 and 3277, one
// too many for 16384, so the first becomes 6553.
Taps makeTaps(std::size_t in, std::size_t out)
{
    Taps taps;
    taps.first.resize(out);
    taps.offset.resize(out);
    taps.count.resize(out);
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    for (std::size_t j = 0; j < out; ++j) {
        const double left = static_cast<double>(j) * scale;
        const double right = std::min(static_cast<double>(j + 1) * scale, static_cast<double>(in));
        const auto first = static_cast<std::size_t>(left);
        auto last = static_cast<std::size_t>(std::ceil(right));
        // Keeps at least one source cell per output position and stops floating-point error from
        // reaching past the end.
        last = std::clamp(last, first + 1, in);
        taps.first[j] = first;
        taps.offset[j] = taps.weights.size();
        taps.count[j] = last - first;
        std::int32_t sum = 0;
        std::size_t biggest = taps.weights.size();
        std::int32_t biggestWeight = -1;
        for (std::size_t i = first; i < last; ++i) {
            const double lo = std::max(left, static_cast<double>(i));
            const double hi = std::min(right, static_cast<double>(i + 1));
            const auto w = static_cast<std::int32_t>(std::lround(std::max(0.0, hi - lo) / scale * kOne));
            if (w > biggestWeight) {
                biggestWeight = w;
                biggest = taps.weights.size();
            }
            taps.weights.push_back(w);
            sum += w;
        }
        // With an exact sum, a flat area keeps its value; otherwise it would drift slightly darker
        // or lighter.
        taps.weights[biggest] += kOne - sum; // rounding left-over goes to the largest share
    }
    return taps;
}

} // namespace

bool PixelOps::shrink(const std::uint8_t* src, std::size_t srcW, std::size_t srcH, std::size_t srcStride,
                      std::uint8_t* dst, std::size_t dstW, std::size_t dstH)
{
    using Lanes = std::int32_t __attribute__((vector_size(16))); // one pixel's four channels
    const Taps across = makeTaps(srcW, dstW);
    const Taps down = makeTaps(srcH, dstH);
    // One output row at a time: the source rows it covers are blended into `column` (8 fraction
    // bits kept), which is then narrowed across. Contiguous loops, so the compiler vectorises them.
    std::vector<std::uint32_t> acc(srcW * 4);
    std::vector<std::uint16_t> column(srcW * 4);
    for (std::size_t y = 0; y < dstH; ++y) {
        const std::int32_t* w = down.weights.data() + down.offset[y];
        const std::size_t n = srcW * 4;
        {
            const std::uint8_t* in = src + down.first[y] * srcStride;
            // The first row assigns instead of adding, which clears what the previous output row
            // left in `acc`.
            const auto weight = static_cast<std::uint32_t>(w[0]);
            for (std::size_t i = 0; i < n; ++i) {
                acc[i] = in[i] * weight;
            }
        }
        for (std::size_t t = 1; t < down.count[y]; ++t) {
            const std::uint8_t* in = src + (down.first[y] + t) * srcStride;
            const auto weight = static_cast<std::uint32_t>(w[t]);
            for (std::size_t i = 0; i < n; ++i) {
                acc[i] += in[i] * weight;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Drops 6 of the 14 fraction bits, adding 32 first to round to nearest. A full channel
            // ends as 65280, which still fits 16 bits.
            column[i] = static_cast<std::uint16_t>((acc[i] + (1u << (kWeightBits - 9))) >> (kWeightBits - 8));
        }
        std::uint8_t* out = dst + y * dstW * 4;
        constexpr int kShift = kWeightBits + 8;
        for (std::size_t x = 0; x < dstW; ++x) {
            const std::uint16_t* p = column.data() + across.first[x] * 4;
            const std::int32_t* wx = across.weights.data() + across.offset[x];
            // Starting at one half of the final unit makes the shift below round to nearest. That
            // shift removes both the 14 weight bits and the 8 bits kept in `column`.
            Lanes sum = {1 << (kShift - 1), 1 << (kShift - 1), 1 << (kShift - 1), 1 << (kShift - 1)};
            for (std::size_t t = 0; t < across.count[x]; ++t) {
                const Lanes px = {p[t * 4], p[t * 4 + 1], p[t * 4 + 2], p[t * 4 + 3]};
                sum += px * wx[t];
            }
            sum >>= kShift;
            for (int c = 0; c < 4; ++c) {
                out[x * 4 + c] = static_cast<std::uint8_t>(std::min(sum[c], 255));
            }
        }
    }
    return true;
}

// Applies an EXIF orientation from 1 to 8, treating other values as 1. The result is a new packed
// buffer, and outW and outH receive its size.
std::vector<std::uint8_t> PixelOps::orient(const std::uint8_t* src, std::size_t w, std::size_t h, std::size_t stride,
                                           int orientation, std::size_t& outW, std::size_t& outH)
{
    if (orientation < 1 || orientation > 8) {
        orientation = 1;
    }
    // Orientations 5 to 8 exchange rows and columns, so the output takes its width from the source
    // height.
    const bool swaps = orientation >= 5;
    outW = swaps ? h : w;
    outH = swaps ? w : h;
    std::vector<std::uint8_t> out(outW * outH * 4);
    if (orientation == 1) {
        for (std::size_t y = 0; y < h; ++y) {
            std::memcpy(out.data() + y * w * 4, src + y * stride, w * 4);
        }
        return out;
    }
    // Walks the output and looks up the source pixel for each position, so every output pixel is
    // written exactly once.
    for (std::size_t y = 0; y < outH; ++y) {
        std::uint8_t* row = out.data() + y * outW * 4;
        for (std::size_t x = 0; x < outW; ++x) {
            std::size_t sx = 0;
            std::size_t sy = 0;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                sy = y;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sx = x;
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                // A quarter turn clockwise: with a 3 by 2 source, output (0, 0) comes from source
                // (0, 1), the bottom left corner.
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            default:
                // A quarter turn the other way: output (0, 0) comes from the top right corner.
                sx = w - 1 - y;
                sy = x;
                break; // 8
            }
            std::memcpy(row + x * 4, src + sy * stride + sx * 4, 4);
        }
    }
    return out;
}

// Scales the longer side to `limit` and the other in proportion, so 4000 by 3000 at 1024 becomes
// 1024 by 768. A size already within the limit is returned unchanged, never enlarged.
void PixelOps::fit(std::size_t w, std::size_t h, std::size_t limit, std::size_t& outW, std::size_t& outH)
{
    if (w <= limit && h <= limit) {
        outW = w;
        outH = h;
        return;
    }
    if (w >= h) {
        outW = limit;
        // A very thin image would round to nothing: 5000 by 2 at 100 gives 0.04, so the short side
        // is held at 1.
        outH = std::max<std::size_t>(
            1, static_cast<std::size_t>(
                   std::lround(static_cast<double>(h) * static_cast<double>(limit) / static_cast<double>(w))));
    } else {
        outH = limit;
        outW = std::max<std::size_t>(
            1, static_cast<std::size_t>(
                   std::lround(static_cast<double>(w) * static_cast<double>(limit) / static_cast<double>(h))));
    }
}
