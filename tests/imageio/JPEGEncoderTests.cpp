/*
 * Encodes small in-memory pictures and judges the result in two ways: by decoding the bytes again
 * through the image source and summing the differences, or by expecting an empty result for input
 * that must be refused.
 */
#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "TestImages.hpp"

#include <gtest/gtest.h>

#include <cmath>

using vistello::encodeJPEG;

using namespace TestImages;

TEST(JPEGEncoder, HigherQualityKeepsMoreDetail)
{
    // Fine single-pixel stripes of colour: what a low quality smears away.
    std::vector<std::uint8_t> pixels(128 * 128 * 4);
    for (std::size_t i = 0; i < 128 * 128; ++i) {
        const std::uint32_t v = (i % 2) ? kRed : kBlue;
        __builtin_memcpy(pixels.data() + i * 4, &v, 4);
    }
    const CGImage stripes(128, 128, 128 * 4, pixels);
    auto error = [&](double quality) {
        auto bytes = encodeJPEG(stripes, quality);
        EXPECT_TRUE(bytes);
        // Empty options set no size limit; the sum below pairs bytes by index, so size and row
        // stride must match.
        auto back = CGImageSourceCreateThumbnailAtIndex(CGImageSourceCreateWithData(*bytes), 0, {});
        EXPECT_TRUE(back);
        long total = 0;
        for (std::size_t i = 0; back && i < pixels.size(); ++i) {
            total += std::abs(static_cast<int>(pixels[i]) - static_cast<int>(back->pixels()[i]));
        }
        return total;
    };
    const long best = error(1.0);
    const long middle = error(0.5);
    const long worst = error(0.0);
    EXPECT_LT(best, middle);
    EXPECT_LT(middle, worst);
    EXPECT_EQ(error(7.0), best); // clamped to the highest
    EXPECT_EQ(error(-1.0), worst);
}

TEST(JPEGEncoder, RefusesWhatCannotBeEncoded)
{
    // NaN is neither below nor above a bound, so clamping cannot repair it and it must be refused.
    EXPECT_FALSE(encodeJPEG(quadrants(8, 8), std::nan("")));
    EXPECT_FALSE(encodeJPEG(CGImage(0, 0, 0, {}), 1.0));
    EXPECT_FALSE(encodeJPEG(CGImage(8, 8, 32, std::vector<std::uint8_t>(32 * 7)), 1.0)); // one row short
    EXPECT_FALSE(encodeJPEG(CGImage(8, 8, 16, std::vector<std::uint8_t>(16 * 8)), 1.0)); // rows too narrow
    // The buffer is consistent (70000 * 4 = 280000); the width is refused because JPEG stores
    // dimensions in 16 bits.
    EXPECT_FALSE(encodeJPEG(CGImage(70000, 1, 280000, std::vector<std::uint8_t>(280000)), 1.0));
    // Padded rows are fine.
    std::vector<std::uint8_t> padded(8 * 40);
    EXPECT_TRUE(encodeJPEG(CGImage(8, 8, 40, padded), 1.0));
}
