/*
 * Reads the size, orientation, EXIF block and pixels of HEIF images through libheif. Each public
 * call first goes through open, which parses the container, takes the primary image and gathers
 * both sources of orientation: the file's own rotation and mirroring, and EXIF. The file's own
 * properties win when present, because libheif already applies them while decoding. Pixels then
 * pass through decode in a fixed order: size checks, libheif, premultiplied ARGB, shrinking,
 * orienting. Deep images carry a second buffer of float samples through the same steps, and the
 * two must stay in step pixel for pixel.
 */
#include "HeifDecoder.hpp"

#include "ExifReader.hpp"
#include "HeifBoxes.hpp"
#include "HeifHandles.hpp"
#include "ImageLimits.hpp"
#include "PixelOps.hpp"
#include "VipsRuntime.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

using vistello::Error;
using vistello::Result;

namespace {

// The text is copied into the Error, so it does not depend on the libheif object that reported it.
Error heifFailure(const char* operation, const heif_error& error)
{
    return Error::fromMessage(operation,
                              std::string("libheif: ") + (error.message ? error.message : "no reason given"));
}

// The context is declared before the handle, so the handle is released first. The context reads
// the caller's bytes in place, so those must outlive this object. remaining() is 1 when the file
// has its own transforms, since applying EXIF as well would turn the picture twice.
struct Opened {
    HeifContext context;
    HeifImageHandle primary;
    heif_item_id primaryId = 0;
    HeifBoxes::Transforms transforms;
    int exifOrientation = 1;

    // The orientation still to apply to what libheif decodes to make it upright.
    int remaining() const { return transforms.any ? 1 : exifOrientation; }
};

// Takes the first Exif block and strips the offset field, leaving data that starts at the TIFF
// header. Any trouble gives an empty vector, so bad metadata does not stop an image from being
// decoded.
std::vector<std::uint8_t> exifOf(const heif_image_handle* handle)
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) {
        return {};
    }
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    // At least the 4-byte offset must be there, and a block above 16 MiB is ignored before memory
    // is set aside for it.
    if (size < 4 || size > (std::size_t{1} << 24)) {
        return {};
    }
    std::vector<std::uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) {
        return {};
    }
    // Four bytes first: how far past them the TIFF header starts.
    const std::size_t skip =
        (std::size_t{block[0]} << 24) | (std::size_t{block[1]} << 16) | (std::size_t{block[2]} << 8) | block[3];
    // The size is at least 4 here, so the subtraction cannot wrap. With 100 bytes and an offset of
    // 6, 10 bytes are dropped and 90 remain.
    if (skip > size - 4) {
        return {};
    }
    block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(4 + skip));
    return block;
}

// Whether this system can decode item `id`'s compression; the words for the failure when not.
std::optional<std::string> missingDecoder(std::span<const std::uint8_t> bytes, heif_item_id id)
{
    const auto type = HeifBoxes::codedType(bytes, id);
    heif_compression_format format = heif_compression_undefined;
    // Without a known type the message reads "no decoder for its compression".
    std::string name = type ? "'" + *type + "'" : "its";
    if (type == "hvc1" || type == "hev1") {
        format = heif_compression_HEVC;
        name = "HEVC";
    } else if (type == "av01") {
        format = heif_compression_AV1;
        name = "AV1";
    }
    // Types other than HEVC and AV1 leave the format undefined and count as missing, without
    // asking libheif.
    if (format != heif_compression_undefined && heif_have_decoder_for_format(format) != 0) {
        return std::nullopt;
    }
    return "this system has no decoder for " + name + " compression (libheif " + heif_get_version() + ")";
}

// Prepares what the public calls share. The result still refers to `bytes`, and failures carry the
// caller's `operation` as their context.
Result<Opened> open(std::span<const std::uint8_t> bytes, const char* operation)
{
    if (!VipsRuntime::start()) { // registers libheif's decoders on the thread that prepared decoding
        return Error::fromMessage(operation, "the image decoders could not start");
    }
    Opened opened;
    opened.context.reset(heif_context_alloc());
    if (!opened.context) {
        return Error::fromErrno(ENOMEM, operation);
    }
    // The bytes outlive the context: it lives only within this call.
    heif_error error =
        heif_context_read_from_memory_without_copy(opened.context.get(), bytes.data(), bytes.size(), nullptr);
    if (error.code != heif_error_Ok) {
        // libheif does not know every coding a HEIF file may use (JPEG, VVC): it then finds no image.
        if (const auto id = HeifBoxes::primaryItem(bytes)) {
            if (auto missing = missingDecoder(bytes, *id)) {
                // Reports a missing decoder as ENOTSUP, so that it can be told apart from a
                // damaged file.
                return Error{ENOTSUP, operation, {}, {}, std::move(*missing)};
            }
        }
        return heifFailure(operation, error);
    }
    heif_image_handle* primary = nullptr;
    error = heif_context_get_primary_image_handle(opened.context.get(), &primary);
    // Adopted before the error is checked, so the handle is released on the failure path too.
    opened.primary.reset(primary);
    if (error.code != heif_error_Ok || !primary) {
        return heifFailure(operation, error);
    }
    if (heif_context_get_primary_image_ID(opened.context.get(), &opened.primaryId).code != heif_error_Ok) {
        return Error::fromMessage(operation, "the file names no primary image");
    }
    opened.transforms = HeifBoxes::transforms(bytes, opened.primaryId);
    const auto exif = exifOf(primary);
    if (!exif.empty()) {
        // Without an EXIF block the orientation keeps its default of 1.
        opened.exifOrientation = ExifReader::readTIFF(exif).orientation;
    }
    return opened;
}

// Negative sizes become 0, which callers then treat as an image without pixels.
std::pair<std::size_t, std::size_t> sizeOf(const heif_image_handle* handle)
{
    return {static_cast<std::size_t>(std::max(heif_image_handle_get_width(handle), 0)),
            static_cast<std::size_t>(std::max(heif_image_handle_get_height(handle), 0))};
}

// Only the quarter turns 6 and 8 undo each other; the half turn and the mirrored orientations, 5
// and 7 included, are their own inverses.
int inverse(int orientation)
{
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

// Area averaging of 4-float pixels, for the deep images' float samples (the 8-bit pixels go through
// PixelOps).
std::vector<float> shrinkFloats(const std::vector<float>& src, std::size_t w, std::size_t h, std::size_t outW,
                                std::size_t outH)
{
    // The samples are already multiplied by alpha, so a plain average does not let the colour of
    // transparent pixels bleed in.
    std::vector<float> out(outW * outH * 4);
    for (std::size_t y = 0; y < outH; ++y) {
        const std::size_t y0 = y * h / outH;
        // Neighbouring output rows share no source row: 5 rows into 2 gives rows 0 to 1 and 2 to
        // 4. The maximum keeps at least one row in each range, so the divisor below is never 0.
        const std::size_t y1 = std::max(y0 + 1, (y + 1) * h / outH);
        for (std::size_t x = 0; x < outW; ++x) {
            const std::size_t x0 = x * w / outW;
            const std::size_t x1 = std::max(x0 + 1, (x + 1) * w / outW);
            float sum[4] = {0, 0, 0, 0};
            for (std::size_t sy = y0; sy < y1; ++sy) {
                for (std::size_t sx = x0; sx < x1; ++sx) {
                    for (int c = 0; c < 4; ++c) {
                        sum[c] += src[(sy * w + sx) * 4 + c];
                    }
                }
            }
            const auto n = static_cast<float>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 4; ++c) {
                out[(y * outW + x) * 4 + c] = sum[c] / n;
            }
        }
    }
    return out;
}

// Decodes `handle` (its rotation and mirroring applied by libheif), shrinks it to fit `limit`, then
// applies `orientation`.
Result<std::shared_ptr<CGImage>> decode(const heif_image_handle* handle, std::size_t limit, int orientation,
                                        bool allowFloat)
{
    constexpr const char* kOperation = "decoding the image";
    const auto [w, h] = sizeOf(handle);
    if (w == 0 || h == 0) {
        return Error::fromMessage(kOperation, "the image has no pixels");
    }
    // Before any crop too: a grid is put together whole, then cropped.
    const auto codedW = static_cast<std::size_t>(std::max(heif_image_handle_get_ispe_width(handle), 0));
    const auto codedH = static_cast<std::size_t>(std::max(heif_image_handle_get_ispe_height(handle), 0));
    // Dividing the limit avoids the overflow that multiplying the two sides could cause; h is not
    // 0 here. A coded height of 0 means there is nothing to compare, so that test is skipped.
    if (w > kMaxDecodedPixels / h || (codedH > 0 && codedW > kMaxDecodedPixels / codedH)) {
        return Error::fromMessage(kOperation, "the image has more than 2^28 pixels, and its format is decoded whole");
    }
    // Float samples are made only when the caller allows them and the image has more than 8 bits;
    // otherwise libheif reduces it to 8.
    const bool deep = allowFloat && heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const HeifDecodingOptions options(heif_decoding_options_alloc());
    if (!options) {
        return Error::fromErrno(ENOMEM, kOperation);
    }
    options->convert_hdr_to_8bit = deep ? 0 : 1;
    heif_image* raw = nullptr;
    const heif_error error =
        heif_decode_image(handle, &raw, heif_colorspace_RGB,
                          deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, options.get());
    // Owns the image from here on, whether or not decoding succeeded.
    const HeifImage image(raw);
    if (error.code != heif_error_Ok || !image) {
        return heifFailure(kOperation, error);
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int planeW = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int planeH = heif_image_get_height(image.get(), heif_channel_interleaved);
    const std::size_t sampleBytes = deep ? 2 : 1;
    // Rows may be padded, so the stride can exceed the pixel bytes but must not be smaller, or the
    // loops below would read past a row. A pixel is 4 bytes, or 8 for a deep image.
    if (!plane || planeW <= 0 || planeH <= 0 || stride <= 0 ||
        static_cast<std::size_t>(stride) < static_cast<std::size_t>(planeW) * 4 * sampleBytes) {
        return Error::fromMessage(kOperation, "libheif made an image of an unexpected layout");
    }
    const auto dw = static_cast<std::size_t>(planeW);
    const auto dh = static_cast<std::size_t>(planeH);
    // The clamp keeps the shift below in range and the divisor above 0; 10 bits give a top value
    // of 1023.
    const int bits =
        deep ? std::clamp(heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved), 9, 16) : 8;
    const float top = static_cast<float>((1u << bits) - 1);

    // Premultiplied ARGB words (and float samples for a deep image), as the other decoders give them.
    std::vector<std::uint8_t> argb(dw * dh * 4);
    // Stays empty for 8-bit images. The two loops below exclude each other through `deep` in their
    // conditions.
    std::vector<float> floats(deep ? dw * dh * 4 : 0);
    for (std::size_t y = 0; y < dh && !deep; ++y) {
        const std::uint8_t* row = plane + y * static_cast<std::size_t>(stride);
        std::uint8_t* out = argb.data() + y * dw * 4;
        for (std::size_t x = 0; x < dw; ++x) {
            const std::uint32_t a = row[x * 4 + 3];
            // Multiplies by alpha with rounding: a value of 200 at alpha 128 gives (25600 + 127) /
            // 255 = 100.
            auto times = [a](std::uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
            const std::uint32_t word =
                (a << 24) | (times(row[x * 4]) << 16) | (times(row[x * 4 + 1]) << 8) | times(row[x * 4 + 2]);
            // Stored as a whole word, so the byte order in memory is the machine's own: blue comes
            // first on a little-endian one.
            std::memcpy(out + x * 4, &word, 4);
        }
    }
    for (std::size_t y = 0; y < dh && deep; ++y) {
        const std::uint8_t* row = plane + y * static_cast<std::size_t>(stride);
        for (std::size_t x = 0; x < dw; ++x) {
            float s[4];
            for (int c = 0; c < 4; ++c) {
                const std::size_t at = (x * 4 + static_cast<std::size_t>(c)) * 2;
                // Samples are two bytes, low byte first. Values above the top are held at 1, which
                // also keeps the 8-bit conversion below within 255.
                s[c] = std::min(1.0f, static_cast<float>(row[at] | (row[at + 1] << 8)) / top);
            }
            // Alpha is sample 3 and stays as it is; only the three colours are multiplied.
            for (int c = 0; c < 3; ++c) {
                s[c] *= s[3];
            }
            std::uint32_t word = 0;
            // Alpha goes in first and so ends in the highest byte, the same layout as the 8-bit
            // path. A sample of 0.5 becomes 128.
            for (int c : {3, 0, 1, 2}) {
                word = (word << 8) | static_cast<std::uint32_t>(std::lround(s[c] * 255.0f));
            }
            std::memcpy(argb.data() + (y * dw + x) * 4, &word, 4);
            std::copy(s, s + 4, floats.begin() + static_cast<std::ptrdiff_t>((y * dw + x) * 4));
        }
    }
    std::size_t tw = 0;
    std::size_t th = 0;
    PixelOps::fit(dw, dh, limit, tw, th);
    // Keeps at least one pixel on each side of a very narrow image and rules out enlarging, which
    // shrinkFloats is not meant for.
    tw = std::clamp<std::size_t>(tw, 1, dw);
    th = std::clamp<std::size_t>(th, 1, dh);
    if (tw != dw || th != dh) {
        std::vector<std::uint8_t> shrunk(tw * th * 4);
        if (!PixelOps::shrink(argb.data(), dw, dh, dw * 4, shrunk.data(), tw, th)) {
            return Error::fromErrno(ENOMEM, "shrinking the decoded image");
        }
        argb = std::move(shrunk);
        // Must use the same target size as the words above, because both buffers are later indexed
        // by the same pixel numbers.
        if (deep) {
            floats = shrinkFloats(floats, dw, dh, tw, th);
        }
    }
    std::size_t outW = 0;
    std::size_t outH = 0;
    auto pixels = PixelOps::orient(argb.data(), tw, th, tw * 4, orientation, outW, outH);
    if (!deep) {
        return std::make_shared<CGImage>(outW, outH, outW * 4, std::move(pixels));
    }
    // The float samples follow the same moves: orient an image of pixel numbers, then gather.
    std::vector<std::uint8_t> numbers(tw * th * 4);
    // Each 4-byte pixel holds its own index. For two pixels mirrored left to right, 0, 1 becomes
    // 1, 0, and the gathering loop then fetches the floats of pixel 1 first. This relies on orient
    // moving whole pixels without changing their value.
    for (std::uint32_t i = 0; i < tw * th; ++i) {
        std::memcpy(numbers.data() + std::size_t{i} * 4, &i, 4);
    }
    std::size_t nw = 0;
    std::size_t nh = 0;
    const auto moved = PixelOps::orient(numbers.data(), tw, th, tw * 4, orientation, nw, nh);
    std::vector<float> orientedFloats(floats.size());
    for (std::size_t i = 0; i < nw * nh; ++i) {
        std::uint32_t from = 0;
        std::memcpy(&from, moved.data() + i * 4, 4);
        std::copy_n(floats.begin() + static_cast<std::ptrdiff_t>(std::size_t{from} * 4), 4,
                    orientedFloats.begin() + static_cast<std::ptrdiff_t>(i * 4));
    }
    return std::make_shared<CGImage>(outW, outH, outW * 4, std::move(pixels), std::move(orientedFloats));
}

} // namespace

// Reads the header without decoding pixels. The width and height are those of the stored image,
// and the orientation is what makes it upright.
Result<HeifDecoder::Probe> HeifDecoder::probe(std::span<const std::uint8_t> bytes)
{
    constexpr const char* kOperation = "reading the image header";
    auto read = open(bytes, kOperation);
    if (!read) {
        // The file says it is HEIF: boxes libheif cannot read are damage (EBADMSG), not another format.
        Error error = std::move(read).error();
        // Only errors without a code are marked as damage; ENOMEM and ENOTSUP from open keep
        // theirs.
        if (error.code == 0) {
            error.code = EBADMSG;
        }
        return error;
    }
    const Opened& opened = read.value();
    // The container can parse well even when no decoder exists for the image inside, so this is
    // checked on success too.
    if (auto missing = missingDecoder(bytes, opened.primaryId)) {
        return Error{ENOTSUP, kOperation, {}, {}, std::move(*missing)};
    }
    auto [w, h] = sizeOf(opened.primary.get());
    if (w == 0 || h == 0) {
        return Error::fromMessage(kOperation, "the image has no pixels");
    }
    Probe probe;
    probe.orientation = opened.transforms.any ? opened.transforms.orientation : opened.exifOrientation;
    // libheif gives the size after its rotation; stored is before it.
    if (opened.transforms.any && opened.transforms.orientation >= 5) {
        std::swap(w, h);
    }
    probe.width = w;
    probe.height = h;
    return probe;
}

// Gives an image shrunk to `limit`, upright when `transform` is set and as stored otherwise.
// libheif has already applied the file's own transforms, so the stored form is reached by undoing
// them: a file with orientation 6 is turned by 8. EXIF alone needs no undoing.
Result<std::shared_ptr<CGImage>> HeifDecoder::thumbnail(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                        bool transform, bool allowFloat, bool always)
{
    constexpr const char* kOperation = "decoding the image";
    if (bytes.empty() || limit == 0) {
        return Error::fromMessage(kOperation, bytes.empty() ? "the file is empty" : "the size asked for is 0");
    }
    VISTELLO_ASSIGN_OR_RETURN(const Opened opened, open(bytes, kOperation));
    // What libheif decodes has the file's own rotation and mirroring applied; from there to what was asked.
    const int orientation =
        transform ? opened.remaining() : (opened.transforms.any ? inverse(opened.transforms.orientation) : 1);
    // Tries the embedded thumbnails first, as they are cheaper to decode; `always` goes straight
    // to the primary image.
    if (!always) {
        const int count = heif_image_handle_get_number_of_thumbnails(opened.primary.get());
        // Looks at 16 thumbnails at most, and a negative count becomes an empty list.
        std::vector<heif_item_id> ids(static_cast<std::size_t>(std::clamp(count, 0, 16)));
        const int listed =
            heif_image_handle_get_list_of_thumbnail_IDs(opened.primary.get(), ids.data(), static_cast<int>(ids.size()));
        for (int i = 0; i < listed; ++i) {
            heif_image_handle* raw = nullptr;
            if (heif_image_handle_get_thumbnail(opened.primary.get(), ids[static_cast<std::size_t>(i)], &raw).code !=
                heif_error_Ok) {
                continue;
            }
            const HeifImageHandle small(raw);
            const auto [w, h] = sizeOf(small.get());
            // Only a thumbnail turned as the primary image is turned comes out of libheif the same way up.
            const auto turns = HeifBoxes::transforms(bytes, ids[static_cast<std::size_t>(i)]);
            // The longer side must reach the limit: for 256, a thumbnail of 320 by 240 will do and
            // one of 160 by 120 will not. The first that fits and decodes is taken, not the
            // smallest.
            if (std::max(w, h) < limit || turns.orientation != opened.transforms.orientation) {
                continue;
            }
            // A damaged thumbnail is no failure: the image itself is there.
            if (auto image = decode(small.get(), limit, orientation, allowFloat)) {
                return image;
            }
        }
    }
    // Checked only after the thumbnails, which may use a compression this system can decode even
    // if the primary image's is missing.
    if (auto missing = missingDecoder(bytes, opened.primaryId)) {
        return Error{ENOTSUP, kOperation, {}, {}, std::move(*missing)};
    }
    return decode(opened.primary.get(), limit, orientation, allowFloat);
}

// The block starts at the TIFF header, as ExifReader::readTIFF expects. An empty result covers
// both a file without EXIF and one that could not be opened.
std::vector<std::uint8_t> HeifDecoder::exif(std::span<const std::uint8_t> bytes)
{
    auto opened = open(bytes, "reading the image's metadata");
    return opened ? exifOf(opened->primary.get()) : std::vector<std::uint8_t>{};
}
