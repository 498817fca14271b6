#include "VipsRuntime.hpp"

#include "ImageLimits.hpp"
#include "PixelOps.hpp"
#include "VipsHandles.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using vistello::Error;
using vistello::Result;

namespace {

using ImageRef = VipsImageRef;

void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::atomic<bool> started{false};

// Raster photo formats only. Document formats (SVG, PDF), the ImageMagick bridge and the scientific
// formats are refused: they can read other files or run interpreters on behalf of whatever file they
// are handed. One list for the whole process: every loader outside it is blocked inside libvips at
// start, so any caller of libvips in this process (from memory or from a file) gets the same rule.
constexpr const char* kPhotoLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",   "VipsForeignLoadWebp",
                                         "VipsForeignLoadTiff", "VipsForeignLoadNsgif", "VipsForeignLoadGif",
                                         "VipsForeignLoadHeif", "VipsForeignLoadJxl",   "VipsForeignLoadJp2k"};

void restrictLoaders()
{
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* name : kPhotoLoaders) {
        if (g_type_from_name(name) != 0) {
            vips_operation_block_set(name, FALSE);
        }
    }
}

// A loader class name (file, buffer or source variant) of the list above.
bool isPhotoLoader(const char* name)
{
    for (const char* allowed : kPhotoLoaders) {
        const std::size_t n = std::strlen(allowed);
        if (std::strncmp(name, allowed, n) == 0) {
            const char* rest = name + n;
            if (std::strcmp(rest, "Buffer") == 0 || std::strcmp(rest, "File") == 0 ||
                std::strcmp(rest, "Source") == 0) {
                return true;
            }
        }
    }
    return false;
}

// A failed call leaves libvips' words in its process-wide error buffer: take them (and empty it). With
// decodes on several threads at once the words may be another decode's; they still name the loader.
Error vipsFailure(const char* operation, const char* fallback = "libvips gave no reason")
{
    const GBuffer copied(vips_error_buffer_copy());
    std::string words = copied ? static_cast<const char*>(copied.get()) : "";
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) {
        words.pop_back();
    }
    if (const auto lastLine = words.rfind('\n'); lastLine != std::string::npos) {
        words.erase(0, lastLine + 1); // the last line is the outermost call's
    }
    return Error::fromMessage(operation, words.empty() ? fallback : std::move(words));
}

// Whether libvips can make a thumbnail of `image` without holding the whole of it decoded: JPEG and
// WebP shrink while decoding, a non-interlaced PNG is read a row at a time. Interlaced PNGs, GIF, TIFF
// (a strip may be the whole image), HEIF, JPEG XL and JPEG 2000 are decoded whole.
bool shrinksWhileLoading(VipsImage* image)
{
    const char* loader = nullptr;
    if (vips_image_get_typeof(image, "vips-loader") == 0 || vips_image_get_string(image, "vips-loader", &loader) != 0 ||
        !loader) {
        return false;
    }
    const std::string_view name(loader);
    if (name.starts_with("jpegload") || name.starts_with("webpload")) {
        return true;
    }
    int interlaced = 0;
    if (vips_image_get_typeof(image, "interlaced") != 0 && vips_image_get_int(image, "interlaced", &interlaced) != 0) {
        return false;
    }
    return name.starts_with("pngload") && interlaced == 0;
}

constexpr const char* kNotStarted = "the general image decoder (libvips) could not start";

bool isHighDepth(VipsImage* image)
{
    const VipsBandFormat f = vips_image_get_format(image);
    return f != VIPS_FORMAT_UCHAR && f != VIPS_FORMAT_CHAR;
}

std::uint32_t packARGB(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Four bands of premultiplied sRGB at 8 or 16 bits: colour conversion first (it needs straight
// colour), then premultiplying.
bool pipeline(VipsImage* in, ImageRef& out, bool sixteen)
{
    const bool hasAlpha = vips_image_hasalpha(in) != 0;
    ImageRef rgb;
    if (vips_colourspace(in, rgb.out(), sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        return false;
    }
    const VipsBandFormat format = sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    ImageRef cast;
    if (vips_cast(rgb.get(), cast.out(), format, nullptr) != 0) {
        return false;
    }
    const int bands = vips_image_get_bands(cast.get());
    ImageRef four;
    if (bands == 3 || (bands > 3 && !hasAlpha)) {
        ImageRef three;
        if (vips_extract_band(cast.get(), three.out(), 0, "n", 3, nullptr) != 0 ||
            vips_addalpha(three.get(), four.out(), nullptr) != 0) {
            return false;
        }
    } else if (bands >= 4) {
        if (vips_extract_band(cast.get(), four.out(), 0, "n", 4, nullptr) != 0) {
            return false;
        }
    } else {
        return false;
    }
    ImageRef premultiplied;
    if (vips_premultiply(four.get(), premultiplied.out(), nullptr) != 0) {
        return false;
    }
    ImageRef rounded;
    if (vips_round(premultiplied.get(), rounded.out(), VIPS_OPERATION_ROUND_RINT, nullptr) != 0) {
        return false;
    }
    return vips_cast(rounded.get(), out.out(), format, nullptr) == 0;
}

// The pixels of `image` in memory, computed strip by strip from the top on the calling thread.
// libvips' own sinks (vips_image_copy_memory and the like) run a thread pool that can answer
// success while one of its workers is still failing on the last strip (libvips 8.14), so a file cut
// short came back with its end blacked out; a region prepared here hands every stage's failure back
// to this call. Strips of libvips' own sink height keep what the stages upstream hold bounded.
bool copyToMemory(VipsImage* image, ImageRef& out)
{
    const int width = vips_image_get_width(image);
    const int height = vips_image_get_height(image);
    const VipsRegionRef region(vips_region_new(image));
    ImageRef memory(vips_image_new_memory());
    if (!region || !memory || vips_image_pipelinev(memory.get(), VIPS_DEMAND_STYLE_ANY, image, nullptr) != 0 ||
        vips_image_write_prepare(memory.get()) != 0) {
        return false;
    }
    int tileWidth = 0;
    int tileHeight = 0;
    int strip = 0;
    vips_get_tile_size(image, &tileWidth, &tileHeight, &strip);
    strip = std::max(strip, 1);
    const auto lineBytes = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image));
    for (int top = 0; top < height; top += strip) {
        const VipsRect rows{0, top, width, std::min(strip, height - top)};
        if (vips_region_prepare(region.get(), &rows) != 0) {
            return false;
        }
        for (int y = rows.top; y < rows.top + rows.height; ++y) {
            std::memcpy(VIPS_IMAGE_ADDR(memory.get(), 0, y), VIPS_REGION_ADDR(region.get(), 0, y), lineBytes);
        }
    }
    out = std::move(memory);
    return true;
}

} // namespace

bool VipsRuntime::isStarted()
{
    return started.load(std::memory_order_acquire);
}

bool VipsRuntime::start()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // libheif's decoders are registered here too, for HeifDecoder (its first use is not safe on
        // several threads at once).
        ok = heif_init(nullptr).code == heif_error_Ok && VIPS_INIT("imageio") == 0;
        if (ok) {
            vips_cache_set_max(0);
            g_log_set_handler("VIPS",
                              static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                                          G_LOG_LEVEL_DEBUG),
                              quiet, nullptr);
            restrictLoaders();
        }
        started.store(ok, std::memory_order_release);
    });
    return ok;
}

Result<VipsRuntime::Probe> VipsRuntime::probe(std::span<const std::uint8_t> bytes)
{
    constexpr const char* kOperation = "reading the image header";
    if (bytes.empty()) {
        return Error::fromMessage(kOperation, "the file is empty");
    }
    if (!start()) {
        return Error::fromMessage(kOperation, kNotStarted);
    }
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader || !isPhotoLoader(loader)) {
        vips_error_clear();
        return Error::fromMessage(kOperation, "not a picture format this system reads");
    }
    ImageRef image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!image) {
        return vipsFailure(kOperation);
    }
    Probe probe;
    const int w = vips_image_get_width(image.get());
    const int h = vips_image_get_height(image.get());
    if (w <= 0 || h <= 0) {
        vips_error_clear();
        return Error::fromMessage(kOperation, "the image has no pixels");
    }
    probe.width = static_cast<std::size_t>(w);
    probe.height = static_cast<std::size_t>(h);
    int orientation = 1;
    if (vips_image_get_typeof(image.get(), VIPS_META_ORIENTATION) != 0 &&
        vips_image_get_int(image.get(), VIPS_META_ORIENTATION, &orientation) == 0 && orientation >= 1 &&
        orientation <= 8) {
        probe.orientation = orientation;
    }
    vips_error_clear();
    return probe;
}

Result<std::shared_ptr<CGImage>> VipsRuntime::thumbnail(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                        bool transform, bool allowFloat)
{
    constexpr const char* kOperation = "decoding the image";
    if (bytes.empty() || limit == 0) {
        return Error::fromMessage(kOperation, bytes.empty() ? "the file is empty" : "the size asked for is 0");
    }
    if (!start()) {
        return Error::fromMessage(kOperation, kNotStarted);
    }
    const auto fail = [&] { return vipsFailure(kOperation); };
    // The header first (libvips loads lazily): what a decode would hold is known before it starts.
    ImageRef header(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!header) {
        return fail();
    }
    const auto srcW = static_cast<std::size_t>(std::max(vips_image_get_width(header.get()), 0));
    const auto srcH = static_cast<std::size_t>(std::max(vips_image_get_height(header.get()), 0));
    if (srcW == 0 || srcH == 0) {
        return fail();
    }
    std::size_t outW = 0;
    std::size_t outH = 0;
    PixelOps::fit(srcW, srcH, std::min(limit, std::max(srcW, srcH)), outW, outH);
    if (outW * outH > kMaxDecodedPixels) {
        vips_error_clear();
        return Error::fromMessage(kOperation, "the decoded image would have more than 2^28 pixels");
    }
    if (!shrinksWhileLoading(header.get()) && srcW > kMaxDecodedPixels / srcH) {
        vips_error_clear();
        return Error::fromMessage(kOperation, "the image has more than 2^28 pixels, and its format is decoded whole");
    }
    const bool wantFloat = allowFloat && isHighDepth(header.get());
    header = ImageRef();
    // Shrunk while it is read (on load where the format can, else line by line), so memory stays
    // bounded by the result, not the source. A damaged file must fail rather than come back partly
    // grey, hence fail_on.
    ImageRef shrunk;
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), shrunk.out(),
                              static_cast<int>(std::min<std::size_t>(limit, INT_MAX)), "height",
                              static_cast<int>(std::min<std::size_t>(limit, INT_MAX)), "size", VIPS_SIZE_DOWN,
                              "no_rotate", TRUE, "option_string", "fail_on=truncated", nullptr) != 0) {
        return fail();
    }
    ImageRef processed;
    if (!pipeline(shrunk.get(), processed, wantFloat)) {
        return fail();
    }
    ImageRef decoded;
    if (!copyToMemory(processed.get(), decoded)) {
        return fail();
    }
    ImageRef rgba;
    if (transform) {
        if (vips_autorot(decoded.get(), rgba.out(), nullptr) != 0) {
            return fail();
        }
    } else {
        rgba = std::move(decoded);
    }
    std::size_t size = 0;
    GBuffer memory(vips_image_write_to_memory(rgba.get(), &size));
    if (!memory) {
        return fail();
    }
    const auto width = static_cast<std::size_t>(vips_image_get_width(rgba.get()));
    const auto height = static_cast<std::size_t>(vips_image_get_height(rgba.get()));
    const std::size_t count = width * height;
    const std::size_t sampleBytes = wantFloat ? 2 : 1;
    if (width == 0 || height == 0 || size != count * 4 * sampleBytes) {
        vips_error_clear();
        return Error::fromMessage(kOperation, "libvips made an image of an unexpected size");
    }
    std::vector<std::uint8_t> pixels(count * 4);
    std::vector<float> floats;
    if (wantFloat) {
        floats.resize(count * 4);
        const auto* in = static_cast<const std::uint16_t*>(memory.get());
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t c8[4];
            for (int c = 0; c < 4; ++c) {
                floats[i * 4 + c] = static_cast<float>(in[i * 4 + c]) / 65535.0f;
                c8[c] = (in[i * 4 + c] + 128u) / 257u;
            }
            const std::uint32_t v = packARGB(c8[0], c8[1], c8[2], c8[3]);
            std::memcpy(pixels.data() + i * 4, &v, 4);
        }
    } else {
        const auto* in = static_cast<const std::uint8_t*>(memory.get());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = packARGB(in[i * 4], in[i * 4 + 1], in[i * 4 + 2], in[i * 4 + 3]);
            std::memcpy(pixels.data() + i * 4, &v, 4);
        }
    }
    vips_error_clear();
    if (wantFloat) {
        return std::make_shared<CGImage>(width, height, width * 4, std::move(pixels), std::move(floats));
    }
    return std::make_shared<CGImage>(width, height, width * 4, std::move(pixels));
}
