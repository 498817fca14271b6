/*
 * Resamples and rearranges images of four one-byte channels per pixel. Shrinking turns each axis
 * into source ranges with integer weights, then for each output row blends the source rows it
 * covers into one full-width row and narrows that row across. The row in between keeps 8 fraction
 * bits, so rounding twice costs little. SSE2 builds do the two passes in helpers, others in plain
 * loops, and the rounding must stay the same in both for their output to match. Turning and size
 * fitting stand apart from this, and no state is kept between calls.
 */
#include "PixelOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// 14 bits make a full weight 16384, which still fits the signed 16-bit lanes of the SSE2
// multiply-adds; 15 bits would make it 32768, which does not.
constexpr int kWeightBits = 14;
constexpr std::int32_t kOne = 1 << kWeightBits;

// For each output position: the first source index and fixed-point weights (summing to kOne) of the
// source cells its area covers.
struct Taps {
    // The weights of output position j are weights[offset[j]] up to, but not including,
    // weights[offset[j] + count[j]], and they belong to the source cells from first[j] on.
    std::vector<std::size_t> first;
    std::vector<std::size_t> offset; // into weights
    std::vector<std::size_t> count;
    std::vector<std::int32_t> weights;
};

// Gives each source cell the share of the output cell's width that it overlaps. For in = 5 and out
// = 2 the scale is 2.5, so output 0 covers cells 0 to 2 with shares 0.4, 0.4 and 0.2, or 6554,
// 6554 and 3277. These add up to 16385, so the first drops to 6553 to make the sum exactly 16384.
Taps makeTaps(std::size_t in, std::size_t out)
{
    Taps taps;
    taps.first.resize(out);
    taps.offset.resize(out);
    taps.count.resize(out);
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    for (std::size_t j = 0; j < out; ++j) {
        const double left = static_cast<double>(j) * scale;
        // The product can round to slightly more than the source size, hence the cap.
        const double right = std::min(static_cast<double>(j + 1) * scale, static_cast<double>(in));
        const auto first = static_cast<std::size_t>(left);
        auto last = static_cast<std::size_t>(std::ceil(right));
        // Keeps at least one cell per output and no index past the source. The clamp needs first <
        // in, which holds when out is from 1 to in.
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
            // The strict comparison keeps the first of equal weights, so the correction below
            // lands on the same cell each time.
            if (w > biggestWeight) {
                biggestWeight = w;
                biggest = taps.weights.size();
            }
            taps.weights.push_back(w);
            sum += w;
        }
        // An exact total of kOne is what keeps a flat colour unchanged, and narrowRow also relies
        // on it to cancel its bias.
        taps.weights[biggest] += kOne - sum; // rounding left-over goes to the largest share
    }
    return taps;
}

} // namespace

#if defined(__SSE2__)

namespace {

// The loops of PixelOps::shrink in SSE2, with the same sums to the bit: -O2 leaves the plain loops scalar, which made
// the shrink a tenth of a camera picture's check at add and half of a small one's.

// The source rows of one output row blended into `column`, two rows at a time: each byte pair times its weight
// pair in one multiply-add (bytes and weights, at most kOne, fit 16 signed bits).
void blendRows(const std::uint8_t* src, std::size_t srcStride, std::size_t n, std::size_t first, std::size_t count,
               const std::int32_t* w, std::uint32_t* acc, std::uint16_t* column)
{
    const __m128i zero = _mm_setzero_si128();
    // Each vector step takes 8 bytes, two pixels, so an odd source width leaves 4 bytes for the
    // scalar loops: 5 pixels are 20 bytes, 16 by vector and 4 by scalar.
    const std::size_t whole = n - n % 8;
    for (std::size_t t = 0; t < count; t += 2) {
        const std::uint8_t* a = src + (first + t) * srcStride;
        const bool pair = t + 1 < count;
        // With an odd number of rows the last has no partner. It is paired with itself at weight
        // 0, so no row beyond the range is read.
        const std::uint8_t* b = pair ? a + srcStride : a;
        const auto wa = static_cast<std::int16_t>(w[t]);
        const auto wb = static_cast<std::int16_t>(pair ? w[t + 1] : 0);
        const __m128i weights = _mm_set_epi16(wb, wa, wb, wa, wb, wa, wb, wa);
        std::size_t i = 0;
        for (; i < whole; i += 8) {
            const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
            const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
            const __m128i ab = _mm_unpacklo_epi8(va, vb); // a0 b0 a1 b1 ...
            const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), weights);
            const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(ab, zero), weights);
            auto* out = reinterpret_cast<__m128i*>(acc + i);
            // The first pair overwrites what the previous output row left in acc, so the caller
            // need not clear it.
            if (t == 0) {
                _mm_storeu_si128(out, lo);
                _mm_storeu_si128(out + 1, hi);
            } else {
                _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), lo));
                _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), hi));
            }
        }
        for (; i < n; ++i) {
            const std::uint32_t sum =
                a[i] * static_cast<std::uint32_t>(wa) + (pair ? b[i] * static_cast<std::uint32_t>(wb) : 0);
            acc[i] = t == 0 ? sum : acc[i] + sum;
        }
    }
    // Half of the 64 that the shift by 6 divides by, so the result rounds to nearest. A byte of
    // 255 at full weight is 255 * 16384, which becomes 65280, or 255 * 256.
    const __m128i round = _mm_set1_epi32(1 << (kWeightBits - 9));
    const __m128i bias = _mm_set1_epi32(32768);
    std::size_t i = 0;
    for (; i < whole; i += 8) {
        const auto* in = reinterpret_cast<const __m128i*>(acc + i);
        // At most 65280 each: biased into 16 signed bits to pack, then back.
        const __m128i lo =
            _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_loadu_si128(in), round), kWeightBits - 8), bias);
        const __m128i hi =
            _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_loadu_si128(in + 1), round), kWeightBits - 8), bias);
        // SSE2 packs 32-bit lanes to 16 bits only with signed saturation. 65280 less 32768 is
        // 32512, which fits, and flipping the top bit adds the 32768 back.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + i),
                         _mm_xor_si128(_mm_packs_epi32(lo, hi), _mm_set1_epi16(static_cast<short>(0x8000))));
    }
    for (; i < n; ++i) {
        column[i] = static_cast<std::uint16_t>((acc[i] + (1u << (kWeightBits - 9))) >> (kWeightBits - 8));
    }
}

// One output row narrowed across from `column`, two source pixels at a time. A column value (up to 65280) is
// taken less 32768, so that it fits a signed multiply-add; the weights of a pixel add up to kOne, so adding
// 32768 * kOne gives back the exact sum.
void narrowRow(const std::uint16_t* column, const Taps& across, std::size_t dstW, std::uint8_t* out)
{
    // Takes off the 14 weight bits and the 8 fraction bits of the column together.
    constexpr int kShift = kWeightBits + 8;
    // Flipping the top bit of a 16-bit value is the same as subtracting 32768 and reading it as
    // signed.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    // Holds the rounding half and the bias to give back. The largest true sum, 65280 * 16384 plus
    // the half, is about 1.07 billion and stays within a signed 32-bit lane.
    const __m128i start = _mm_set1_epi32((1 << (kShift - 1)) + 32768 * kOne);
    for (std::size_t x = 0; x < dstW; ++x) {
        const std::uint16_t* p = column + across.first[x] * 4;
        const std::int32_t* wx = across.weights.data() + across.offset[x];
        const std::size_t count = across.count[x];
        __m128i sum = start;
        for (std::size_t t = 0; t < count; t += 2) {
            const bool pair = t + 1 < count;
            // Loads 8 bytes, exactly one column pixel of four 16-bit channels.
            const __m128i pa = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + t * 4)), flip);
            const __m128i pb =
                pair ? _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + t * 4 + 4)), flip)
                     : _mm_setzero_si128();
            // Interleaving pa and pb puts the same channel of both pixels side by side, so one
            // multiply-add yields four channel sums.
            const auto wa = static_cast<std::int16_t>(wx[t]);
            const auto wb = static_cast<std::int16_t>(pair ? wx[t + 1] : 0);
            sum = _mm_add_epi32(
                sum, _mm_madd_epi16(_mm_unpacklo_epi16(pa, pb), _mm_set_epi16(wb, wa, wb, wa, wb, wa, wb, wa)));
        }
        sum = _mm_srli_epi32(sum, kShift);
        // Each lane is at most 255 plus rounding; saturating packs keep that.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
        const int v = _mm_cvtsi128_si32(bytes);
        // Copied bytewise because dst need not be aligned for an int.
        std::memcpy(out + x * 4, &v, 4);
    }
}

} // namespace

#endif

// Going down before across means only one full-width row is held at a time, whatever the height.
// Pixels 10 and 21 averaged into one have weights of 8192 each and column values 2560 and 5376;
// the weighted sum is 15.5 in units of 1 << 22, and the added half makes it 16.
bool PixelOps::shrink(const std::uint8_t* src, std::size_t srcW, std::size_t srcH, std::size_t srcStride,
                      std::uint8_t* dst, std::size_t dstW, std::size_t dstH)
{
    const Taps across = makeTaps(srcW, dstW);
    const Taps down = makeTaps(srcH, dstH);
    // Both buffers are reused for each output row, which rewrites them in full.
    std::vector<std::uint32_t> acc(srcW * 4);
    std::vector<std::uint16_t> column(srcW * 4);
#if defined(__SSE2__)
    for (std::size_t y = 0; y < dstH; ++y) {
        blendRows(src, srcStride, srcW * 4, down.first[y], down.count[y], down.weights.data() + down.offset[y],
                  acc.data(), column.data());
        narrowRow(column.data(), across, dstW, dst + y * dstW * 4);
    }
    return true;
#else
    using Lanes = std::int32_t __attribute__((vector_size(16))); // one pixel's four channels
    // The same two passes as the SSE2 helpers. The lanes here are 32 bits wide, so column values
    // need no bias.
    for (std::size_t y = 0; y < dstH; ++y) {
        const std::int32_t* w = down.weights.data() + down.offset[y];
        const std::size_t n = srcW * 4;
        {
            // The first source row is assigned rather than added, which clears the sums of the
            // previous output row.
            const std::uint8_t* in = src + down.first[y] * srcStride;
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
            column[i] = static_cast<std::uint16_t>((acc[i] + (1u << (kWeightBits - 9))) >> (kWeightBits - 8));
        }
        std::uint8_t* out = dst + y * dstW * 4;
        constexpr int kShift = kWeightBits + 8;
        for (std::size_t x = 0; x < dstW; ++x) {
            const std::uint16_t* p = column.data() + across.first[x] * 4;
            const std::int32_t* wx = across.weights.data() + across.offset[x];
            // Starts at one half of the final unit, so the shift below rounds to nearest.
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
#endif
}

// Walks the output and looks up which source pixel belongs at each place, so each output pixel is
// written once and src is left as it is.
std::vector<std::uint8_t> PixelOps::orient(const std::uint8_t* src, std::size_t w, std::size_t h, std::size_t stride,
                                           int orientation, std::size_t& outW, std::size_t& outH)
{
    if (orientation < 1 || orientation > 8) {
        orientation = 1;
    }
    const bool swaps = orientation >= 5;
    outW = swaps ? h : w;
    outH = swaps ? w : h;
    std::vector<std::uint8_t> out(outW * outH * 4);
    // Nothing moves here, but the rows are still copied one by one, because stride may be larger
    // than w * 4 and the result is packed.
    if (orientation == 1) {
        for (std::size_t y = 0; y < h; ++y) {
            std::memcpy(out.data() + y * w * 4, src + y * stride, w * 4);
        }
        return out;
    }
    // For orientations 5 to 8 the output's y runs over the source's width and x over its height,
    // which keeps sx and sy inside the source.
    for (std::size_t y = 0; y < outH; ++y) {
        std::uint8_t* row = out.data() + y * outW * 4;
        for (std::size_t x = 0; x < outW; ++x) {
            std::size_t sx = 0;
            std::size_t sy = 0;
            switch (orientation) {
            // 2 mirrors left to right, 3 turns by 180 degrees and 4 mirrors top to bottom.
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
            // Swaps rows and columns, a mirror along the diagonal from the top left.
            case 5:
                sx = y;
                sy = x;
                break;
            // A quarter turn clockwise: in a 3 x 2 source, output (0, 0) comes from source (0, 1),
            // the bottom left corner.
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            // A mirror along the other diagonal, so output (0, 0) comes from the bottom right
            // corner.
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            // A quarter turn anticlockwise, so output (0, 0) comes from the top right corner.
            default:
                sx = w - 1 - y;
                sy = x;
                break; // 8
            }
            std::memcpy(row + x * 4, src + sy * stride + sx * 4, 4);
        }
    }
    return out;
}

void PixelOps::fit(std::size_t w, std::size_t h, std::size_t limit, std::size_t& outW, std::size_t& outH)
{
    // A picture that already fits keeps its size; it is not enlarged.
    if (w <= limit && h <= limit) {
        outW = w;
        outH = h;
        return;
    }
    // The longer side becomes limit and the other is scaled by the same ratio and rounded: 4000 x
    // 3000 within 1024 gives 1024 x 768.
    if (w >= h) {
        outW = limit;
        // A very thin picture would round to 0 here, as 10000 x 3 within 100 gives 0.03, so the
        // side is held at 1.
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
