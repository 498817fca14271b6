// Progressive JPEG thumbnails made from the first scans only must look like those made from every
// scan, and damaged files must fail exactly as they do when read whole.
#include "ImageIO/CGImageSource.hpp"
#include "JPEGDecoder.hpp"
#include "PixelOps.hpp"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// pub must stay the first member: libjpeg keeps only a pointer to it, and onEncodeError casts that
// pointer back to the whole struct.
struct EncodeError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns. The jump lands in compressInto, whose frame must
// still be active.
void onEncodeError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<EncodeError*>(cinfo->err)->jump, 1);
}

// Smooth colour fields with edges and fine grain: enough detail in every frequency band.
std::vector<std::uint8_t> photoLike(std::size_t w, std::size_t h)
{
    std::vector<std::uint8_t> rgb(w * h * 3);
    // The fixed seed makes every run produce the same picture, so a failure can be repeated.
    std::uint32_t noise = 99;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods. The result lies between -8 and 7.
            const int grain = static_cast<int>((noise >> 24) & 15) - 8;
            const double fx = static_cast<double>(x), fy = static_cast<double>(y);
            // Integer division lays out a checkerboard of 97 by 61 pixel tiles. At (100, 10) the
            // sum is 1 + 0, which is odd, so the tile is raised by 40.
            const double edge = (x / 97 + y / 61) % 2 ? 40 : -40;
            const double c[3] = {128 + 80 * std::sin(fx / 90.0) + edge, 120 + 70 * std::cos((fx + fy) / 130.0),
                                 110 + 60 * std::sin(fy / 45.0) - edge / 2};
            for (int i = 0; i < 3; ++i) {
                rgb[(y * w + x) * 3 + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(std::clamp(static_cast<int>(c[i]) + grain, 0, 255));
            }
        }
    }
    return rgb;
}

using Script = std::vector<jpeg_scan_info>;

// Returns false when libjpeg reports an error. The caller owns cinfo, the pixels and the output
// buffer, so it can clean up on both paths and the long jump skips no destructor here.
bool compressInto(jpeg_compress_struct& cinfo, EncodeError& err, const std::vector<std::uint8_t>& rgb, std::size_t w,
                  std::size_t h, const Script& script, unsigned char** out, unsigned long* size)
{
    if (setjmp(err.jump)) {
        return false;
    }
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // The defaults need in_color_space set beforehand, and they reset the scan script, so the
    // progression has to be chosen after them.
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (script.empty()) {
        jpeg_simple_progression(&cinfo);
    } else {
        // libjpeg keeps the pointer rather than a copy, so script must live until compression has
        // finished.
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// A progressive JPEG with the given scan script (empty: the library's usual progression).
std::vector<std::uint8_t> progressive(std::size_t w, std::size_t h, const Script& script)
{
    const auto rgb = photoLike(w, h);
    jpeg_compress_struct cinfo{};
    EncodeError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onEncodeError;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compressInto(cinfo, err, rgb, w, h, script, &out, &size);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes;
    // After an error, out may hold a partial file, so its bytes are taken only when ok is set.
    if (ok && out) {
        bytes.assign(out, out + size);
    }
    // jpeg_mem_dest allocates with malloc, so the buffer needs free, which also accepts null.
    std::free(out);
    EXPECT_FALSE(bytes.empty()) << "cannot encode the test image";
    return bytes;
}

// Describes one scan. ss to se is the range of coefficients in zigzag order, where 0 is DC and 1
// to 63 are AC; an AC scan may hold one component only. al is the number of low bits left out, and
// ah is 0 on a first pass or the previous al on a refinement. So (0, 0, 0, 1) sends DC without its
// lowest bit and (0, 0, 1, 0) supplies that bit later.
jpeg_scan_info scan(std::initializer_list<int> components, int ss, int se, int ah, int al)
{
    jpeg_scan_info s{};
    s.comps_in_scan = static_cast<int>(components.size());
    int i = 0;
    for (int c : components) {
        s.component_index[i++] = c;
    }
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    return s;
}

// The path under test, through the public interface; a null result means the file was refused.
std::shared_ptr<CGImage> thumbnail(const std::vector<std::uint8_t>& bytes, std::size_t size)
{
    const CGImageSourceOptions options{{kCGImageSourceThumbnailMaxPixelSize, static_cast<std::int64_t>(size)}};
    return CGImageSourceCreateThumbnailAtIndex(CGImageSourceCreateWithData(bytes), 0, options);
}

// The same thumbnail made from every scan: decode at the same scale, shrink by area averaging.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& bytes, std::size_t size, std::size_t& w,
                                    std::size_t& h)
{
    // An unreadable header and a failed decode both give an empty vector, which the damage test
    // reads as "does not decode".
    auto header = JPEGDecoder::readHeader(bytes);
    if (!header) {
        return {};
    }
    auto full =
        JPEGDecoder::decode(bytes, JPEGDecoder::scaleFor(header->width, header->height, size), JPEGDecoder::Scans::all);
    if (!full) {
        return {};
    }
    PixelOps::fit(header->width, header->height, size, w, h);
    // The target never exceeds the decoded picture, so shrink is not asked to enlarge, and neither
    // side can fall to zero for very long or narrow pictures.
    w = std::clamp<std::size_t>(w, 1, full->width);
    h = std::clamp<std::size_t>(h, 1, full->height);
    std::vector<std::uint8_t> out(w * h * 4);
    EXPECT_TRUE(PixelOps::shrink(full->buffer.data(), full->width, full->height, full->stride, out.data(), w, h));
    return out;
}

// Peak signal-to-noise ratio over the colour channels, in dB (infinity when identical).
double psnr(const CGImage& image, const std::vector<std::uint8_t>& ref)
{
    // ref must be tightly packed and as large as image, so callers compare the dimensions first.
    double squared = 0;
    for (std::size_t y = 0; y < image.height(); ++y) {
        for (std::size_t x = 0; x < image.width(); ++x) {
            const std::uint32_t a = image.pixelAt(x, y);
            std::uint32_t b;
            std::memcpy(&b, ref.data() + (y * image.width() + x) * 4, 4);
            // Shifts 0, 8 and 16 cover the colour channels; the alpha byte at 24 is left out.
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = static_cast<double>((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
                squared += d * d;
            }
        }
    }
    if (squared == 0) {
        return std::numeric_limits<double>::infinity();
    }
    // This is 10 * log10(255² / mean squared error), with three samples per pixel. At 40 dB the
    // mean squared error is about 6.5, or roughly 2.5 levels per sample.
    return 10.0 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(image.width() * image.height()) / squared);
}

// At 1/8, 1/4 and 1/2 this width gives 160, 320 and 640, so some sizes tested below fall exactly
// on a reduced scale and others between two.
constexpr std::size_t kWidth = 1280;
constexpr std::size_t kHeight = 848;
// Visually the same picture: differences of a level or two in a few pixels at most.
constexpr double kMinPSNR = 40.0;

} // namespace

// Usual and unusual scan orders, at every reduced scale (1/8 to 1/2) and above them.
TEST(ProgressiveJPEG, ThumbnailsFromEarlyScansMatchTheFullDecode)
{
    // The scripts vary when precision arrives. "Refined last" delivers the final DC bit after all
    // AC scans, so stopping at the first complete-looking DC would lose it. "Deep approximation"
    // brings component 0 from 3 missing bits to 0 in steps, with DC and AC refinements
    // interleaved.
    const struct {
        const char* name;
        Script script;
    } scripts[] = {
        {"usual progression", {}},
        {"DC only", {scan({0, 1, 2}, 0, 0, 0, 0)}},
        {"DC per component, refined last",
         {scan({0}, 0, 0, 0, 1), scan({1}, 0, 0, 0, 1), scan({2}, 0, 0, 0, 1), scan({0}, 1, 63, 0, 0),
          scan({1}, 1, 63, 0, 0), scan({2}, 1, 63, 0, 0), scan({0, 1, 2}, 0, 0, 1, 0)}},
        {"spectral bands without approximation",
         {scan({0, 1, 2}, 0, 0, 0, 0), scan({0}, 1, 2, 0, 0), scan({1}, 1, 63, 0, 0), scan({2}, 1, 63, 0, 0),
          scan({0}, 3, 9, 0, 0), scan({0}, 10, 63, 0, 0)}},
        {"deep approximation",
         {scan({0, 1, 2}, 0, 0, 0, 3), scan({0}, 1, 63, 0, 3), scan({1}, 1, 63, 0, 2), scan({2}, 1, 63, 0, 2),
          scan({0, 1, 2}, 0, 0, 3, 2), scan({0, 1, 2}, 0, 0, 2, 1), scan({0}, 1, 63, 3, 2), scan({0, 1, 2}, 0, 0, 1, 0),
          scan({0}, 1, 63, 2, 1), scan({1}, 1, 63, 2, 1), scan({2}, 1, 63, 2, 1), scan({0}, 1, 63, 1, 0),
          scan({1}, 1, 63, 1, 0), scan({2}, 1, 63, 1, 0)}},
    };
    for (const auto& s : scripts) {
        // The script alone determines the file, so it is encoded once and shared by all sizes.
        const auto bytes = progressive(kWidth, kHeight, s.script);
        for (std::size_t size : {64u, 160u, 300u, 480u, 640u, 900u, 1280u}) {
            SCOPED_TRACE(std::string(s.name) + ", size " + std::to_string(size));
            auto ours = thumbnail(bytes, size);
            std::size_t w = 0, h = 0;
            const auto ref = reference(bytes, size, w, h);
            // These checks are fatal because psnr below dereferences ours and indexes ref using
            // the dimensions of ours.
            ASSERT_TRUE(ours);
            ASSERT_FALSE(ref.empty());
            ASSERT_EQ(ours->width(), w);
            ASSERT_EQ(ours->height(), h);
            EXPECT_GE(psnr(*ours, ref), kMinPSNR);
        }
    }
}

// Truncation anywhere (in the scans a small thumbnail reads or after them) fails as it does when
// every scan is read; bytes after the end marker do not matter.
TEST(ProgressiveJPEG, DamagedFilesBehaveAsWhenReadWhole)
{
    const auto whole = progressive(kWidth, kHeight, {});
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // The outcome expected of both paths, the full decode and the thumbnail.
        bool decodes;
    } cases[] = {
        {"cut in the first scan", {whole.begin(), whole.begin() + static_cast<long>(whole.size() / 50)}, false},
        {"cut halfway", {whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)}, false},
        {"cut in the last scan", {whole.begin(), whole.end() - 200}, false},
        {"end marker missing", {whole.begin(), whole.end() - 2}, false},
        {"bytes after the end marker",
         [&] {
             auto b = whole;
             // The added bytes contain FF D8, the start marker of a JPEG, so reading on past the
             // end marker would meet what looks like a second image.
             b.insert(b.end(), {0x00, 0xFF, 0xD8, 0x12, 0x34});
             return b;
         }(),
         true},
    };
    for (const auto& c : cases) {
        // The two sizes call for different amounts of detail, so the same cut is tried against
        // different decode scales.
        for (std::size_t size : {64u, 300u}) {
            SCOPED_TRACE(std::string(c.name) + ", size " + std::to_string(size));
            std::size_t w = 0, h = 0;
            // Checking the full decode first proves that the expectation itself holds before the
            // thumbnail is compared with it.
            EXPECT_EQ(!reference(c.bytes, size, w, h).empty(), c.decodes) << "when read whole";
            EXPECT_EQ(thumbnail(c.bytes, size) != nullptr, c.decodes) << "from the early scans";
        }
    }
}
