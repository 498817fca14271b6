/*
 * Encodes pictures as PNG, then checks the header byte, the file size or the pixels decoded again
 * through the image source. Opaque input must return exactly, while translucent input may lose a
 * level to rounding when alpha is divided out and multiplied back in.
 */
#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/PNGEncoder.hpp"
#include "TestImages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using vistello::encodePNG;

using namespace TestImages;

namespace {

// The colour type in the header: 2 for RGB, 6 for RGBA.
int colourType(const std::vector<std::uint8_t>& png)
{
    // The signature takes 8 bytes, the chunk length and type 8, width and height 8 and the bit
    // depth 1, which puts the colour type at offset 25.
    return png.size() > 25 ? png[25] : -1;
}

std::shared_ptr<CGImage> decoded(const std::vector<std::uint8_t>& png)
{
    return CGImageSourceCreateThumbnailAtIndex(CGImageSourceCreateWithData(png), 0, {});
}

} // namespace

TEST(PNGEncoder, OpaquePicturesComeBackExactlyAsRGB)
{
    const CGImage picture = quadrants(64, 48);
    auto png = encodePNG(picture);
    ASSERT_TRUE(png);
    EXPECT_EQ(colourType(*png), 2);
    auto back = decoded(*png);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), 64u);
    ASSERT_EQ(back->height(), 48u);
    for (std::size_t y = 0; y < 48; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            ASSERT_EQ(back->pixelAt(x, y), picture.pixelAt(x, y)) << x << "," << y;
        }
    }
}

TEST(PNGEncoder, TranslucentPixelsAreWrittenUnpremultiplied)
{
    // Half-transparent red, premultiplied: 0x80 alpha, 0x40 red; the file holds red 0x80.
    const std::uint32_t translucent = 0x80400000;
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    // Pixel 0 is fully transparent, where dividing by alpha would be a division by zero.
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint32_t v = i == 0 ? 0x00000000 : translucent;
        __builtin_memcpy(pixels.data() + i * 4, &v, 4);
    }
    auto png = encodePNG(CGImage(4, 4, 16, pixels));
    ASSERT_TRUE(png);
    EXPECT_EQ(colourType(*png), 6);
    auto back = decoded(*png);
    ASSERT_TRUE(back);
    const std::uint32_t pixel = back->pixelAt(1, 0);
    EXPECT_EQ(pixel >> 24, 0x80u);
    // 0x40 * 255 / 0x80 is 127.5, so either rounding is accepted. Had the file held the
    // premultiplied 0x40, decoding would give about 0x20 and fail here.
    EXPECT_LE(std::abs(static_cast<int>((pixel >> 16) & 0xFF) - 0x40), 1);
    EXPECT_EQ(back->pixelAt(0, 0) >> 24, 0u);
}

TEST(PNGEncoder, SmoothPicturesAreCompressed)
{
    constexpr std::size_t kSide = 512;
    std::vector<std::uint8_t> pixels(kSide * kSide * 4);
    for (std::size_t y = 0; y < kSide; ++y) {
        for (std::size_t x = 0; x < kSide; ++x) {
            // Halving x and y keeps 0 to 511 within one byte, and neighbouring pixels differ by
            // one level at most.
            const std::uint32_t v =
                0xFF000000u | static_cast<std::uint32_t>(x / 2) << 16 | static_cast<std::uint32_t>(y / 2) << 8 | 0x80u;
            __builtin_memcpy(pixels.data() + (y * kSide + x) * 4, &v, 4);
        }
    }
    // The limit is 512 * 512 * 3 / 20 = 39321 bytes, a twentieth of the raw RGB samples.
    auto png = encodePNG(CGImage(kSide, kSide, kSide * 4, pixels));
    ASSERT_TRUE(png);
    // Stored without compression it would be the samples themselves: 768 KiB.
    EXPECT_LT(png->size(), kSide * kSide * 3 / 20);
}

TEST(PNGEncoder, RefusesWhatCannotBeEncoded)
{
    EXPECT_FALSE(encodePNG(CGImage(0, 0, 0, {})));
    EXPECT_FALSE(encodePNG(CGImage(4, 4, 16, std::vector<std::uint8_t>(16 * 3))));
    // The buffer is large enough in total, but a stride of 8 bytes holds only two of the four
    // pixels in a row.
    EXPECT_FALSE(encodePNG(CGImage(4, 4, 8, std::vector<std::uint8_t>(16 * 4))));
}
