/*
 * Makes HEIC files out of computed pixels and, as the other half of a comparison, decodes a HEIC
 * file in full through libheif. A picture description becomes an RGB image, is encoded with HEVC,
 * may get a thumbnail and an EXIF block, and is then written out. Both entry points start the
 * shared runtime before touching libheif. Objects libheif creates go into owning handles as soon
 * as a call succeeds, so early returns need no clean-up of their own.
 */
#include "HeifPeers.hpp"

#include "HeifHandles.hpp"
#include "VipsRuntime.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The noise starts from a fixed seed, so a given size gets the same grain on every run. Rows are
// addressed by the stride libheif reports, which may exceed width * 3.
void fill(heif_image* image, const HeifPeers::Picture& picture)
{
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    std::uint32_t noise = 12345;
    for (std::size_t y = 0; y < picture.height; ++y) {
        std::uint8_t* row = plane + y * static_cast<std::size_t>(stride);
        for (std::size_t x = 0; x < picture.width; ++x) {
            std::uint8_t* p = row + x * 3;
            if (picture.quadrants) {
                // Integer halves: with a width of 5, columns 0 and 1 are left and 2 to 4 are
                // right.
                const bool right = x >= picture.width / 2;
                const bool bottom = y >= picture.height / 2;
                const bool white = bottom && right;
                p[0] = (!bottom && !right) || white ? 255 : 0; // red top left
                p[1] = (!bottom && right) || white ? 255 : 0;  // green top right
                p[2] = (bottom && !right) || white ? 255 : 0;  // blue bottom left
                continue;
            }
            noise = noise * 1664525u + 1013904223u;
            // Takes four high bits, since the low bits of such a generator repeat quickly, and
            // shifts them to -8..7. The three channels share the value, so the grain is grey.
            const int grain = static_cast<int>((noise >> 24) & 15) - 8;
            const double fx = static_cast<double>(x);
            const double fy = static_cast<double>(y);
            const double c[3] = {128 + 90 * std::sin(fx / 410.0) * std::cos(fy / 270.0) + 20 * std::sin(fx / 23.0),
                                 120 + 80 * std::cos((fx + fy) / 530.0) + 15 * std::sin(fy / 31.0),
                                 110 + 70 * std::sin((fx - fy) / 350.0) * std::sin(fy / 170.0)};
            // Red stays within 10 to 245 with these constants; the clamp keeps the cast from
            // wrapping if the waves are made stronger.
            for (int i = 0; i < 3; ++i) {
                p[i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(c[i]) + grain, 0, 255));
            }
        }
    }
}

// A little-endian TIFF block: IFD0 with the orientation and a pointer to the EXIF IFD holding
// DateTimeOriginal, behind the four bytes HEIF puts first.
std::vector<std::uint8_t> exifBlock(int orientation)
{
    // TIFF offsets count from the first 'I', not from the four zero bytes before it. The final 8
    // is where IFD0 starts.
    std::vector<std::uint8_t> b = {0, 0, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(2);
    // An entry is 12 bytes: tag, type, count and value. The 16-bit value fills half of its field
    // and the last u16(0) pads the rest.
    u16(0x0112), u16(3), u32(1), u16(static_cast<unsigned>(orientation)), u16(0);
    // 8 + 2 + 24 + 4 = 38 is where the EXIF IFD starts; another IFD0 entry would move this offset
    // and the date's by 12.
    u16(0x8769), u16(4), u32(1), u32(8 + 2 + 24 + 4);
    u32(0);
    const char date[] = "2024:05:06 07:08:09";
    u16(1);
    // The date does not fit the four-byte value field, so its offset stands there: 38 + 2 + 12 + 4
    // = 56. sizeof includes the closing zero, giving 20 bytes.
    u16(0x9003), u16(2), u32(sizeof date), u32(8 + 2 + 24 + 4 + 2 + 12 + 4);
    u32(0);
    b.insert(b.end(), date, date + sizeof date);
    return b;
}

HeifImage makeImage(const HeifPeers::Picture& picture, bool flat)
{
    heif_image* raw = nullptr;
    if (heif_image_create(static_cast<int>(picture.width), static_cast<int>(picture.height), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &raw)
            .code != heif_error_Ok) {
        return nullptr;
    }
    HeifImage image(raw);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, static_cast<int>(picture.width),
                             static_cast<int>(picture.height), 8)
            .code != heif_error_Ok) {
        return nullptr;
    }
    if (flat) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        std::memset(plane, 128, static_cast<std::size_t>(stride) * picture.height);
    } else {
        fill(image.get(), picture);
    }
    return image;
}

} // namespace

bool HeifPeers::writeTestHEIC(const std::string& path, const Picture& picture)
{
    if (!VipsRuntime::start()) { // starts libheif too
        return false;
    }
    const HeifContext context(heif_context_alloc());
    const HeifImage image = makeImage(picture, false);
    if (!context || !image) {
        return false;
    }
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok) {
        return false;
    }
    const HeifEncoder encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), 80);
    heif_encoder_set_parameter(encoder.get(), "preset", "fast");
    const HeifEncodingOptions options(heif_encoding_options_alloc());
    if (!options) {
        return false;
    }
    options->image_orientation = static_cast<heif_orientation>(std::clamp(picture.orientation, 1, 8));
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle).code !=
        heif_error_Ok) {
        return false;
    }
    const HeifImageHandle handle(rawHandle);
    // A thumbnail is attached to the primary image's handle, so that image must be encoded first.
    // Without flatThumbnail, `source` is null and the picture itself is scaled down.
    if (picture.thumbnail > 0) {
        heif_image_handle* rawThumb = nullptr;
        const HeifImage source = picture.flatThumbnail ? makeImage(picture, true) : nullptr;
        if (heif_context_encode_thumbnail(context.get(), source ? source.get() : image.get(), handle.get(),
                                          encoder.get(), options.get(), static_cast<int>(picture.thumbnail), &rawThumb)
                .code != heif_error_Ok) {
            return false;
        }
        const HeifImageHandle thumb(rawThumb);
    }
    // Independent of the orientation given to the encoder, so the two can disagree in one file.
    if (picture.exifOrientation > 0) {
        const auto exif = exifBlock(picture.exifOrientation);
        if (heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(), static_cast<int>(exif.size()))
                .code != heif_error_Ok) {
            return false;
        }
    }
    // The file is first written here, so a failure above leaves `path` untouched.
    return heif_context_write_to_file(context.get(), path.c_str()).code == heif_error_Ok;
}

std::optional<std::size_t> HeifPeers::decodePrimary(const std::string& path)
{
    if (!VipsRuntime::start()) {
        return std::nullopt;
    }
    const HeifContext context(heif_context_alloc());
    if (!context || heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        return std::nullopt;
    }
    const HeifImageHandle handle(rawHandle);
    heif_image* raw = nullptr;
    // Null options mean libheif's defaults, which apply rotation: a 4032 x 3024 picture stored
    // with a quarter turn yields a width of 3024.
    if (heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    const HeifImage image(raw);
    return static_cast<std::size_t>(heif_image_get_width(image.get(), heif_channel_interleaved));
}
