#include "ThumbnailPeers.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <jpeglib.h>
#include <vips/vips.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void onError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void onMessage(j_common_ptr, int) {}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool compress(jpeg_compress_struct& cinfo, ErrorManager& err, std::FILE* file, const std::vector<std::uint8_t>& rgb,
              std::size_t width, std::size_t height, bool progressive)
{
    if (setjmp(err.jump)) {
        return false;
    }
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

bool decompress(jpeg_decompress_struct& cinfo, ErrorManager& err, const std::vector<std::uint8_t>& bytes,
                unsigned eighths, std::vector<std::uint8_t>& out, std::size_t& width, std::size_t& height)
{
    if (setjmp(err.jump)) {
        return false;
    }
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    const std::size_t stride = width * 3;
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

}  // namespace

bool ThumbnailPeers::writeTestJPEG(const std::string& path, std::size_t width, std::size_t height, bool progressive)
{
    std::vector<std::uint8_t> rgb(width * height * 3);
    std::uint32_t noise = 12345;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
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
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    jpeg_create_compress(&cinfo);
    const bool ok = compress(cinfo, err, file.get(), rgb, width, height, progressive);
    jpeg_destroy_compress(&cinfo);
    return ok;
}

std::optional<ThumbnailPeers::Size> ThumbnailPeers::decodeAtScale(const std::string& path, unsigned eighths)
{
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
    static thread_local std::vector<std::uint8_t> out;
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    jpeg_create_decompress(&cinfo);
    Size size;
    const bool ok = decompress(cinfo, err, bytes, eighths, out, size.width, size.height);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        return std::nullopt;
    }
    return size;
}

std::optional<ThumbnailPeers::Size> ThumbnailPeers::vipsThumbnail(const std::string& path, int size)
{
    static std::once_flag once;
    std::call_once(once, [] { (void)VIPS_INIT("thumbs-bench"); });
    VipsImage* made = nullptr;
    if (vips_thumbnail(path.c_str(), &made, size, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<VipsImage, Unref> image(made);
    std::size_t bytes = 0;
    const std::unique_ptr<void, GFree> memory(vips_image_write_to_memory(image.get(), &bytes));
    if (!memory) {
        return std::nullopt;
    }
    return Size{static_cast<std::size_t>(vips_image_get_width(image.get())),
                static_cast<std::size_t>(vips_image_get_height(image.get()))};
}
