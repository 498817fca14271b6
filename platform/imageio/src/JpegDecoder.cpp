/*
 * Reads JPEG headers and decodes whole images from memory into pooled 4-byte pixels, optionally
 * shrunk by eighths. Each public call that touches the data makes its own Decompressor: start()
 * parses the header and, for a decode, fixes the output size; the caller then allocates the
 * buffer, and readInto() fills it. libjpeg's fatal errors and the scan limit leave through the
 * same longjmp, and failures reach the caller as an empty optional without a reason.
 */
#include "JpegDecoder.hpp"

#include <bit>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr long kMaxMemory = 1L << 30;  // libjpeg's own allocations (progressive coefficients)
constexpr int kMaxScans = 500;         // hostile progressive files can ask for endless scans

constexpr J_COLOR_SPACE kNativeBGRA = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

struct ErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast that
    // to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool truncated;
};

// libjpeg does not expect error_exit to return, so this jumps to the setjmp of the phase that is
// running.
void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level)
{
    // Warnings are not printed; a premature end of data makes the decode fail rather than come
    // back half grey.
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // Level -1 marks a warning; levels from 0 up are trace messages. When the memory source runs
    // dry, libjpeg warns, supplies an end marker and pads the image, so this flag is what tells a
    // cut-off file from a whole one.
    if (level == -1 && err->pub.msg_code == JWRN_JPEG_EOF) {
        err->truncated = true;
    }
}

void onProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // Scan 500 still passes; scan 501 ends the decode.
    if (d->input_scan_number > kMaxScans) {
        onError(cinfo);
    }
}

// Owns one libjpeg decompressor. The phases that can fail run in functions holding no C++ objects
// with destructors, since errors leave them by longjmp.
class Decompressor {
public:
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor()
    {
        if (created_) {
            jpeg_destroy_decompress(&cinfo_);
        }
    }

    // Reads the header and, when scaleEighths is non-zero, starts decompression at that scale.
    bool start(const std::uint8_t* data, std::size_t size, unsigned scaleEighths)
    {
        // The error handlers go in before creation, which can itself fail and keeps the err
        // pointer while clearing the rest of the struct.
        cinfo_.err = jpeg_std_error(&err_.pub);
        err_.pub.error_exit = onError;
        err_.pub.emit_message = onMessage;
        err_.truncated = false;
        progress_.progress_monitor = onProgress;
        if (setjmp(err_.jump)) {
            return false;
        }
        jpeg_create_decompress(&cinfo_);
        created_ = true;
        // Creation makes the memory manager, so the limit can be set only after it.
        cinfo_.mem->max_memory_to_use = kMaxMemory;
        cinfo_.progress = &progress_;
        jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) {
            return false;
        }
        if (scaleEighths == 0) {
            return true;
        }
        cinfo_.out_color_space = kNativeBGRA;
        cinfo_.scale_num = scaleEighths;
        cinfo_.scale_denom = 8;
        // A reduced decode is shrunk further anyway, which hides the plain chroma upsampling; the
        // smoothed one costs a tenth of the decode.
        if (scaleEighths < 8) {
            cinfo_.do_fancy_upsampling = FALSE;
        }
        // Works out the scaled size without starting the decode, so an oversized image is refused
        // before its working memory is allocated. 20000 x 16000 is 320 million pixels and fails at
        // 8/8, but at 4/8 it is 10000 x 8000 and passes.
        jpeg_calc_output_dimensions(&cinfo_);
        if (std::size_t{cinfo_.output_width} * cinfo_.output_height > JpegDecoder::kMaxPixels) {
            return false;
        }
        jpeg_start_decompress(&cinfo_);
        return true;
    }

    bool readInto(std::uint8_t* out, std::size_t stride)
    {
        // Armed again because start() has returned, and jumping into its dead frame would be
        // undefined.
        if (setjmp(err_.jump)) {
            return false;
        }
        while (cinfo_.output_scanline < cinfo_.output_height) {
            JSAMPROW rows[4];
            JDIMENSION n = 0;
            // Asks for up to four rows, fewer at the bottom: a height of 10 gives 4, 4 and 2 if
            // each request is met in full. Positions come from output_scanline, so a partly met
            // request simply continues from there.
            for (; n < 4 && cinfo_.output_scanline + n < cinfo_.output_height; ++n) {
                rows[n] = out + (cinfo_.output_scanline + n) * stride;
            }
            if (jpeg_read_scanlines(&cinfo_, rows, n) == 0) {
                return false;
            }
        }
        jpeg_finish_decompress(&cinfo_);
        // Tested after finishing, which may still read input and warn. The flag is cleared in
        // start() alone, so a warning raised there, where progressive scans are taken in, counts
        // too.
        return !err_.truncated;
    }

    jpeg_decompress_struct& cinfo() { return cinfo_; }

private:
    jpeg_decompress_struct cinfo_{};
    ErrorManager err_{};
    jpeg_progress_mgr progress_{};
    bool created_ = false;
};

}  // namespace

std::optional<JpegDecoder::Header> JpegDecoder::readHeader(std::span<const std::uint8_t> jpeg)
{
    Decompressor d;
    if (!d.start(jpeg.data(), jpeg.size(), 0)) {
        return std::nullopt;
    }
    const auto& c = d.cinfo();
    if (c.image_width == 0 || c.image_height == 0) {
        return std::nullopt;
    }
    Header header;
    header.width = c.image_width;
    header.height = c.image_height;
    // decode() does not consult this; it is for the caller to choose a path.
    header.directlyDecodable =
        c.jpeg_color_space == JCS_GRAYSCALE || c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB;
    return header;
}

unsigned JpegDecoder::scaleFor(std::size_t width, std::size_t height, std::size_t limit)
{
    const std::size_t larger = width > height ? width : height;
    for (unsigned num = 1; num < 8; ++num) {
        // Rounds up, as libjpeg does for its output size. For a larger side of 4000, a limit of
        // 500 gives 1 (exactly 500), and 600 gives 2 (1000). A limit above the full size falls
        // through to 8, since nothing is enlarged.
        if ((larger * num + 7) / 8 >= limit) {
            return num;
        }
    }
    return 8;
}

std::optional<JpegDecoder::Decoded> JpegDecoder::decode(std::span<const std::uint8_t> jpeg, unsigned scaleEighths)
{
    if (scaleEighths < 1 || scaleEighths > 8) {
        return std::nullopt;
    }
    Decompressor d;
    if (!d.start(jpeg.data(), jpeg.size(), scaleEighths)) {
        return std::nullopt;
    }
    Decoded out;
    out.width = d.cinfo().output_width;
    out.height = d.cinfo().output_height;
    out.stride = out.width * 4;
    if (out.width == 0 || out.height == 0) {
        return std::nullopt;
    }
    // The buffer belongs to this frame, not to readInto(), so a longjmp there skips no destructor.
    // The pixel limit keeps the request to at most 2^30 bytes.
    out.buffer = DecodeBufferPool::shared().acquire(out.stride * out.height);
    if (!out.buffer) {
        return std::nullopt;
    }
    if (!d.readInto(out.buffer.data(), out.stride)) {
        return std::nullopt;
    }
    return out;
}
