#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A decoded bitmap: 8-bit premultiplied ARGB, one 32-bit native-endian word per pixel (the layout
// cairo calls ARGB32), rows `bytesPerRow` apart. Immutable once made; shared by std::shared_ptr.
class CGImage {
public:
    CGImage(std::size_t width, std::size_t height, std::size_t bytesPerRow, std::vector<std::uint8_t> pixels)
        : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixels_(std::move(pixels))
    {
    }
    // With the samples also as floats: 4 per pixel (red, green, blue, alpha; premultiplied; 0 to 1),
    // rows packed without padding. Made for sources with more than 8 bits per sample.
    CGImage(std::size_t width, std::size_t height, std::size_t bytesPerRow, std::vector<std::uint8_t> pixels,
            std::vector<float> floatPixels)
        : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixels_(std::move(pixels)),
          floatPixels_(std::move(floatPixels))
    {
    }

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // Empty unless the image was made with float samples.
    const std::vector<float>& floatPixels() const { return floatPixels_; }

    // The pixel at (x, y) as 0xAARRGGBB (premultiplied); 0 outside the image or the pixel buffer.
    std::uint32_t pixelAt(std::size_t x, std::size_t y) const
    {
        if (x >= width_ || y >= height_) {
            return 0;
        }
        const std::size_t offset = y * bytesPerRow_ + x * 4;
        if (offset + 4 > pixels_.size()) {
            return 0;
        }
        const std::uint8_t* p = pixels_.data() + offset;
        std::uint32_t v;
        __builtin_memcpy(&v, p, 4);
        return v;
    }

private:
    std::size_t width_, height_, bytesPerRow_;
    std::vector<std::uint8_t> pixels_;
    std::vector<float> floatPixels_;
};
