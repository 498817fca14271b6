/*
 * Draws a synthetic picture from a seed, encodes it as a JPEG and writes it to a file. The pixels
 * depend on the seed and the other arguments alone, so the same call draws the same picture again.
 * `grainLevels` and `stretch` must both be at least 1, because each serves as a divisor.
 */
#pragma once

#include "ImageIO/CGImage.hpp"
#include "ImageIO/JPEGEncoder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

// Benchmark support: a camera-like JPEG, smooth colour fields with some grain, so it compresses like a photo.
// `grainLevels` sets the noise (more compresses worse); the fields change every `stretch` x 6 pixels across.
inline void writeCameraJPEG(const std::filesystem::path& file, std::uint32_t seed, std::size_t width,
                            std::size_t height, std::uint32_t grainLevels, std::size_t stretch = 1)
{
    std::mt19937 random(seed);
    // Bases below 200 leave room for the gradient: with `stretch` 1 and no grain, red starting at
    // 199 reaches 255 only 336 pixels across.
    const int r0 = static_cast<int>(random() % 200), g0 = static_cast<int>(random() % 200),
              b0 = static_cast<int>(random() % 200);
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // One draw serves all three channels, so the noise varies the brightness and not each
            // colour by itself.
            const int grain = static_cast<int>(random() % grainLevels);
            const auto r = static_cast<std::uint32_t>(std::min(255, r0 + static_cast<int>(x / (6 * stretch)) + grain));
            const auto g = static_cast<std::uint32_t>(std::min(255, g0 + static_cast<int>(y / (5 * stretch)) + grain));
            const auto b =
                static_cast<std::uint32_t>(std::min(255, b0 + static_cast<int>((x + y) / (12 * stretch)) + grain));
            const std::uint32_t v = 0xff000000u | (r << 16) | (g << 8) | b;
            std::memcpy(pixels.data() + (y * width + x) * 4, &v, 4);
        }
    }
    const auto jpeg = vistello::encodeJPEG(CGImage(width, height, width * 4, std::move(pixels)), 0.85);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
}
