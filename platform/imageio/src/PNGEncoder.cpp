/*
 * Turns premultiplied 32-bit ARGB pixels into a PNG held in memory. One scan decides whether alpha
 * is needed, a second writes tightly packed RGB or RGBA samples with the premultiplication undone,
 * and libpng then runs twice over them, first to learn the size and then to fill the buffer.
 * Unusable dimensions or a libpng failure give an empty result, never partial data.
 */
#include "ImageIO/PNGEncoder.hpp"

#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

using vistello::encodePNG;

namespace {

// libpng's simplified writer: its png_image owns internal state until png_image_free.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    // A copy would free the same libpng state twice.
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// Half of alpha is added so the division rounds to nearest: channel 64 at alpha 128 gives (16320 +
// 64) / 128 = 128. A channel larger than its alpha would pass 255 and wrap in the cast, so it is
// capped.
std::uint8_t unpremultiplied(std::uint32_t channel, std::uint32_t alpha)
{
    return static_cast<std::uint8_t>(alpha == 0 ? 0
                                                : std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

} // namespace

std::optional<std::vector<std::uint8_t>> vistello::encodePNG(const CGImage& image)
{
    const std::size_t width = image.width();
    const std::size_t height = image.height();
    constexpr std::size_t kMostSide = 0x7fffffff; // PNG's limit on either side
    // The order matters: zero sides are refused before the division by height, and a row of at
    // least four bytes is established before the division by bytesPerRow. The overflow test covers
    // the four-channel sample buffer.
    if (width == 0 || height == 0 || width > kMostSide || height > kMostSide ||
        width > std::numeric_limits<std::size_t>::max() / 4 / height || image.bytesPerRow() / 4 < width ||
        image.pixels().size() / image.bytesPerRow() < height) {
        return std::nullopt;
    }
    bool opaque = true;
    for (std::size_t y = 0; y < height && opaque; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            if ((image.pixelAt(x, y) >> 24) != 0xFF) {
                opaque = false;
                break;
            }
        }
    }
    const std::size_t channels = opaque ? 3 : 4;
    std::vector<std::uint8_t> samples(width * height * channels);
    std::uint8_t* out = samples.data();
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t argb = image.pixelAt(x, y);
            const std::uint32_t a = argb >> 24;
            *out++ = unpremultiplied((argb >> 16) & 0xFF, a);
            *out++ = unpremultiplied((argb >> 8) & 0xFF, a);
            *out++ = unpremultiplied(argb & 0xFF, a);
            if (!opaque) {
                *out++ = static_cast<std::uint8_t>(a);
            }
        }
    }

    PngImage png;
    png.image.width = static_cast<png_uint_32>(width);
    png.image.height = static_cast<png_uint_32>(height);
    png.image.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A first pass without a buffer gives the size (the image is compressed to count it).
    if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, samples.data(), 0, nullptr) || size == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(size);
    // `size` goes in as the buffer's capacity and comes back as the bytes written. The zero row
    // stride in both passes means tightly packed rows, as `samples` has.
    if (!png_image_write_to_memory(&png.image, bytes.data(), &size, 0, samples.data(), 0, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}
