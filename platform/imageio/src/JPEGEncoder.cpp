/*
 * Turns a 4-byte-per-pixel image into JPEG bytes in memory. The entry point at the end checks the
 * sizes and the quality, then uses one Compressor for one image: compress() has libjpeg write into
 * memory the object holds, and bytes() copies the result out, which is valid after compress() has
 * returned true.
 */
#include "ImageIO/JPEGEncoder.hpp"

#include "JPEGHandles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>

using vistello::encodeJPEG;

namespace {

// Pixels are 0xAARRGGBB words, which lie in memory as BB GG RR AA on a little-endian machine.
constexpr J_COLOR_SPACE kNativeBGRA = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// One libjpeg compressor and the memory it writes to. compress() is a phase (see JPEGHandles.hpp).
class Compressor {
public:
    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { std::free(out_); } // libjpeg's memory destination leaves its buffer to the caller

    bool compress(const CGImage& image, int quality)
    {
        VISTELLO_JPEG_PHASE(jpeg_, false);
        jpeg_.create();
        jpeg_mem_dest(&cinfo_, &out_, &size_);
        cinfo_.image_width = static_cast<JDIMENSION>(image.width());
        cinfo_.image_height = static_cast<JDIMENSION>(image.height());
        cinfo_.input_components = 4;
        cinfo_.in_color_space = kNativeBGRA;
        // Needs in_color_space set already, and resets quality and sampling, so both are adjusted
        // after it.
        jpeg_set_defaults(&cinfo_);
        jpeg_set_quality(&cinfo_, quality, TRUE);
        // The defaults halve the colour planes both ways; with luminance also at 1x1, top quality
        // keeps colour at full resolution.
        if (quality >= 100) {
            cinfo_.comp_info[0].h_samp_factor = 1;
            cinfo_.comp_info[0].v_samp_factor = 1;
        }
        jpeg_start_compress(&cinfo_, TRUE);
        const std::uint8_t* base = image.pixels().data();
        while (cinfo_.next_scanline < cinfo_.image_height) {
            // libjpeg's row type is non-const but it only reads input rows.
            JSAMPROW row = const_cast<JSAMPROW>(base + std::size_t{cinfo_.next_scanline} * image.bytesPerRow());
            jpeg_write_scanlines(&cinfo_, &row, 1);
        }
        jpeg_finish_compress(&cinfo_);
        return true;
    }

    std::vector<std::uint8_t> bytes() const { return std::vector<std::uint8_t>(out_, out_ + size_); }

private:
    unsigned char* out_ = nullptr;
    unsigned long size_ = 0;
    JPEGCompression jpeg_;
    jpeg_compress_struct& cinfo_ = jpeg_.cinfo();
};

} // namespace

std::optional<std::vector<std::uint8_t>> vistello::encodeJPEG(const CGImage& image, double quality)
{
    if (std::isnan(quality) || image.width() == 0 || image.height() == 0 || image.width() > JPEG_MAX_DIMENSION ||
        image.height() > JPEG_MAX_DIMENSION) {
        return std::nullopt;
    }
    // Width is at least 1 here, so a row of 0 bytes fails the first test and the division never
    // sees a zero.
    if (image.bytesPerRow() / 4 < image.width() || image.pixels().size() / image.bytesPerRow() < image.height()) {
        return std::nullopt; // the pixels do not cover the image
    }
    // 0.85 gives 85 and 0.996 rounds to 100, which also brings full-resolution colour; 0.004
    // rounds to 0 and is raised to 1 below.
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    Compressor c;
    if (!c.compress(image, std::max(q, 1))) {
        return std::nullopt;
    }
    return c.bytes();
}
