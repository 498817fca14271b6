/*
 * Writes a synthetic JPEG to disk, and reads a file back in two ways: through libjpeg at a reduced
 * scale, or through libvips' thumbnail call. The libjpeg calls sit in two free functions that an
 * error leaves by a jump, so the public methods own the file, the vectors and the codec handles
 * and lend them by reference. The decoding methods answer with the dimensions reached and drop the
 * pixels; failure is false or an empty optional.
 */
#include "ThumbnailPeers.hpp"

#include "JPEGHandles.hpp"
#include "VipsHandles.hpp"
#include "VipsRuntime.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A phase (see JPEGHandles.hpp): nothing here has a destructor.
bool compress(JPEGCompression& jpeg, std::FILE* file, const std::vector<std::uint8_t>& rgb, std::size_t width,
              std::size_t height, bool progressive)
{
    VISTELLO_JPEG_PHASE(jpeg, false);
    jpeg.create();
    jpeg_compress_struct& cinfo = jpeg.cinfo();
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also reset quality and
    // scan layout, so both of those calls have to come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself. At width 640, row 10 starts at byte 10 *
    // 640 * 3 = 19200.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// A phase too; `out` belongs to the caller, so a jump leaves it whole.
bool decompress(JPEGDecompression& jpeg, const std::vector<std::uint8_t>& bytes, unsigned eighths,
                std::vector<std::uint8_t>& out, std::size_t& width, std::size_t& height)
{
    VISTELLO_JPEG_PHASE(jpeg, false);
    jpeg.create();
    jpeg_decompress_struct& cinfo = jpeg.cinfo();
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header fills in default output settings, so ours must follow it, and
    // jpeg_start_decompress then fixes the output size from them. With eighths = 2, a 4000 by 3000
    // file comes out as 1000 by 750.
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    const std::size_t stride = width * 3;
    // Grown but not shrunk, so a later decode of the same size writes into memory already in use.
    // The buffer may therefore be larger than the picture.
    if (out.size() < stride * height) {
        out.resize(stride * height);
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + std::size_t{cinfo.output_scanline} * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

} // namespace

bool ThumbnailPeers::writeTestJPEG(const std::string& path, std::size_t width, std::size_t height, bool progressive)
{
    std::vector<std::uint8_t> rgb(width * height * 3);
    // A fixed seed makes the pixels the same on each run for a given size.
    std::uint32_t noise = 12345;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // Four of the high bits are used because the low bits of such a generator repeat
            // quickly. The result runs from -8 to 7 and is added to all three channels, so the
            // grain varies brightness rather than colour.
            const int grain = static_cast<int>((noise >> 24) & 15) - 8;
            const double fx = static_cast<double>(x);
            const double fy = static_cast<double>(y);
            const double r = 128 + 90 * std::sin(fx / 410.0) * std::cos(fy / 270.0) + 20 * std::sin(fx / 23.0);
            const double g = 120 + 80 * std::cos((fx + fy) / 530.0) + 15 * std::sin(fy / 31.0);
            const double b = 110 + 70 * std::sin((fx - fy) / 350.0) * std::sin(fy / 170.0);
            std::uint8_t* p = rgb.data() + (y * width + x) * 3;
            const double channels[3] = {r, g, b};
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(channels[c]) + grain, 0, 255));
            }
        }
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    // Declared after the file, so it is destroyed while the FILE it writes to is still open.
    JPEGCompression jpeg;
    return compress(jpeg, file.get(), rgb, width, height, progressive);
}

std::optional<ThumbnailPeers::Size> ThumbnailPeers::decodeAtScale(const std::string& path, unsigned eighths)
{
    // Opening at the end makes tellg the file's length; a failed open gives -1.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff length = in.tellg();
    if (!in || length <= 0) {
        return std::nullopt;
    }
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) {
        return std::nullopt;
    }
    // One buffer for each thread, so concurrent calls need no lock.
    static thread_local std::vector<std::uint8_t> out;
    Size size;
    JPEGDecompression jpeg;
    if (!decompress(jpeg, bytes, eighths, out, size.width, size.height)) {
        return std::nullopt;
    }
    return size;
}

std::optional<ThumbnailPeers::Size> ThumbnailPeers::vipsThumbnail(const std::string& path, int size)
{
    // Started as image I/O starts it (its loader policy lets JPEG through); from there on the peer
    // calls libvips as any program would.
    if (!VipsRuntime::start()) {
        return std::nullopt;
    }
    VipsImageRef image;
    // The size is the width of the box, and libvips takes the height to be the same when no height
    // option is given.
    if (vips_thumbnail(path.c_str(), image.out(), size, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::size_t bytes = 0;
    // libvips computes pixels on demand, so the image has to be written out for the decode and
    // resize to really happen.
    const GBuffer memory(vips_image_write_to_memory(image.get(), &bytes));
    if (!memory) {
        return std::nullopt;
    }
    return Size{static_cast<std::size_t>(vips_image_get_width(image.get())),
                static_cast<std::size_t>(vips_image_get_height(image.get()))};
}
