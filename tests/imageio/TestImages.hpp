/*
 * Builds test pictures whose right answer is known at every quadrant, and checks decoded images
 * against them. A picture starts as raw 32-bit pixels, may be encoded to JPEG, may then have an
 * EXIF block spliced in, and can be written to a scratch folder for code that reads by path. On
 * the way back, one colour is sampled per quadrant and compared within a tolerance, so lossy
 * coding passes while a wrong turn or mirroring moves the colours and fails.
 */
#pragma once

#include "ImageIO/CGImage.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Images and files for the image I/O tests.
namespace TestImages {

// Each value holds alpha, red, green and blue from the top byte down, all opaque.
inline constexpr std::uint32_t kRed = 0xFFFF0000;
inline constexpr std::uint32_t kGreen = 0xFF00FF00;
inline constexpr std::uint32_t kBlue = 0xFF0000FF;
inline constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// Four flat quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
inline CGImage quadrants(std::size_t w, std::size_t h)
{
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // With an odd size the extra column or row goes to the right or bottom: width 5 gives
            // 2 columns left and 3 right.
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            const std::uint32_t v = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
            __builtin_memcpy(pixels.data() + (y * w + x) * 4, &v, 4);
        }
    }
    return CGImage(w, h, w * 4, std::move(pixels));
}

inline CGImage flat(std::size_t w, std::size_t h, std::uint32_t colour)
{
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        __builtin_memcpy(pixels.data() + i * 4, &colour, 4);
    }
    return CGImage(w, h, w * 4, std::move(pixels));
}

inline std::vector<std::uint8_t> jpeg(const CGImage& image, double quality = 0.95)
{
    auto bytes = vistello::encodeJPEG(image, quality);
    // A failed encode is recorded without stopping the test, and the caller gets an empty vector,
    // which must not go on to withExif.
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

// Inserts an APP1 EXIF block after SOI with the given orientation (0: no orientation tag) and,
// when `thumbnail` is not empty, an IFD1 pointing at it. Little-endian unless `bigEndian`.
inline std::vector<std::uint8_t> withExif(const std::vector<std::uint8_t>& jpegBytes, int orientation,
                                          const std::vector<std::uint8_t>& thumbnail = {}, bool bigEndian = false)
{
    // Offsets inside the block count from the first byte of this buffer, so it is built apart from
    // the JPEG segment header. The input must hold at least the two SOI bytes.
    std::vector<std::uint8_t> tiff;
    auto u16 = [&](std::uint16_t v) {
        if (bigEndian) {
            tiff.push_back(static_cast<std::uint8_t>(v >> 8));
            tiff.push_back(static_cast<std::uint8_t>(v));
        } else {
            tiff.push_back(static_cast<std::uint8_t>(v));
            tiff.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    // The halves swap order as well as the bytes within them, so both writers must agree on
    // `bigEndian`.
    auto u32 = [&](std::uint32_t v) {
        if (bigEndian) {
            u16(static_cast<std::uint16_t>(v >> 16));
            u16(static_cast<std::uint16_t>(v));
        } else {
            u16(static_cast<std::uint16_t>(v));
            u16(static_cast<std::uint16_t>(v >> 16));
        }
    };
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);
    const std::uint16_t entries0 = orientation ? 1 : 0;
    u16(entries0);
    if (orientation) {
        u16(0x0112);
        u16(3);
        u32(1);
        u16(static_cast<std::uint16_t>(orientation));
        // A 16-bit value sits in the first half of the 4-byte value field in either byte order;
        // this pads the rest.
        u16(0);
    }
    // Header, entry count, entries and next-IFD link: 26 with an orientation tag, 14 without. A
    // link of 0 ends the chain.
    const std::uint32_t ifd1 = 8 + 2 + 12u * entries0 + 4;
    u32(thumbnail.empty() ? 0 : ifd1);
    if (!thumbnail.empty()) {
        u16(2);
        u16(0x0201);
        u16(4);
        u32(1);
        // The thumbnail follows IFD1's count, two 12-byte entries and link: offset 56 when IFD1 is
        // at 26.
        u32(ifd1 + 2 + 24 + 4);
        u16(0x0202);
        u16(4);
        u32(1);
        u32(static_cast<std::uint32_t>(thumbnail.size()));
        u32(0);
        tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    }
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The length counts its own two bytes but not the marker, and is big-endian whatever the TIFF
    // order. It must fit 16 bits, which limits the thumbnail's size.
    const std::size_t length = app1.size() - 2;
    app1[2] = static_cast<std::uint8_t>(length >> 8);
    app1[3] = static_cast<std::uint8_t>(length);
    std::vector<std::uint8_t> out(jpegBytes.begin(), jpegBytes.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpegBytes.begin() + 2, jpegBytes.end());
    return out;
}

// A scratch folder removed with the fixture, which writes bytes.
class ScratchFolder : public TemporaryFolder {
public:
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        // The explicit length keeps zero bytes in the data from ending it early.
        return TemporaryFolder::write(name,
                                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

inline std::vector<std::uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Colours closer than `tolerance` per channel (JPEG is lossy).
inline bool near(std::uint32_t a, std::uint32_t b, int tolerance = 40)
{
    // Alpha is compared too, and a difference equal to the tolerance passes: 0xFF against 0xE0
    // differs by 31, near at 40 but not at 24.
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) {
            return false;
        }
    }
    return true;
}

// Colour near the middle of each quadrant, as (top-left, top-right, bottom-left, bottom-right).
inline std::array<std::uint32_t, 4> quadrantColours(const CGImage& image)
{
    const std::size_t w = image.width();
    const std::size_t h = image.height();
    // For 64 x 32 the points are (16, 8), (48, 8), (16, 24) and (48, 24), away from the edges
    // where coding and scaling mix colours.
    return {image.pixelAt(w / 4, h / 4), image.pixelAt(3 * w / 4, h / 4), image.pixelAt(w / 4, 3 * h / 4),
            image.pixelAt(3 * w / 4, 3 * h / 4)};
}

inline void expectQuadrants(const CGImage& image, std::array<std::uint32_t, 4> expected, int tolerance = 40)
{
    const auto got = quadrantColours(image);
    // Checks all four even after a mismatch, so the output shows how the quadrants moved.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(near(got[i], expected[i], tolerance))
            << "quadrant " << i << std::hex << ": got " << got[i] << ", expected " << expected[i];
    }
}

} // namespace TestImages
