#include "VipsRuntime.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <vips/vips.h>

namespace {

// One reference to a VipsImage; adopts the reference it is given.
class ImageRef {
public:
    ImageRef() = default;
    explicit ImageRef(VipsImage* image) : image_(image) {}
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ImageRef(ImageRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    ImageRef& operator=(ImageRef&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.image_, nullptr));
        }
        return *this;
    }
    ~ImageRef() { reset(nullptr); }

    VipsImage* get() const { return image_; }
    VipsImage** out()
    {
        reset(nullptr);
        return &image_;
    }
    explicit operator bool() const { return image_ != nullptr; }

private:
    void reset(VipsImage* image)
    {
        if (image_) {
            g_object_unref(image_);
        }
        image_ = image;
    }
    VipsImage* image_ = nullptr;
};

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GBuffer = std::unique_ptr<void, GFree>;

void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Failure leaves a message in libvips' process-wide error buffer; nobody reads it, so drop it.
std::shared_ptr<CGImage> fail()
{
    vips_error_clear();
    return nullptr;
}

bool isHighDepth(VipsImage* image)
{
    const VipsBandFormat f = vips_image_get_format(image);
    return f != VIPS_FORMAT_UCHAR && f != VIPS_FORMAT_CHAR;
}

std::uint32_t packARGB(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// sRGB (8 or 16 bits), exactly four bands (alpha added as opaque when missing).
bool toRGBA(VipsImage* in, ImageRef& out, bool sixteen)
{
    ImageRef rgb;
    if (vips_colourspace(in, rgb.out(), sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB,
                         nullptr) != 0) {
        return false;
    }
    ImageRef cast;
    if (vips_cast(rgb.get(), cast.out(), sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr) != 0) {
        return false;
    }
    const int bands = vips_image_get_bands(cast.get());
    if (bands == 3) {
        return vips_addalpha(cast.get(), out.out(), nullptr) == 0;
    }
    if (bands >= 4) {
        return vips_extract_band(cast.get(), out.out(), 0, "n", 4, nullptr) == 0;
    }
    return false;
}

}  // namespace

bool VipsRuntime::start()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = VIPS_INIT("imageio") == 0;
        if (ok) {
            vips_cache_set_max(0);
            g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                              quiet, nullptr);
        }
    });
    return ok;
}

std::optional<VipsRuntime::Probe> VipsRuntime::probe(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || !start()) {
        return std::nullopt;
    }
    if (!vips_foreign_find_load_buffer(bytes.data(), bytes.size())) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageRef image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    Probe probe;
    const int w = vips_image_get_width(image.get());
    const int h = vips_image_get_height(image.get());
    if (w <= 0 || h <= 0) {
        return std::nullopt;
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

std::shared_ptr<CGImage> VipsRuntime::thumbnail(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                bool transform, bool allowFloat)
{
    if (bytes.empty() || limit == 0 || !start()) {
        return nullptr;
    }
    const int side = static_cast<int>(std::min<std::size_t>(limit, VIPS_MAX_COORD));
    ImageRef thumb;
    // libvips takes a non-const pointer but only reads the buffer.
    void* data = const_cast<std::uint8_t*>(bytes.data());
    if (vips_thumbnail_buffer(data, bytes.size(), thumb.out(), side, "height", side, "size", VIPS_SIZE_DOWN,
                              "no_rotate", transform ? FALSE : TRUE, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                              nullptr) != 0) {
        return fail();
    }
    const bool wantFloat = allowFloat && isHighDepth(thumb.get());
    ImageRef rgba;
    if (!toRGBA(thumb.get(), rgba, wantFloat)) {
        return fail();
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
        return fail();
    }
    std::vector<std::uint8_t> pixels(count * 4);
    std::vector<float> floats;
    if (wantFloat) {
        floats.resize(count * 4);
        const auto* in = static_cast<const std::uint16_t*>(memory.get());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t a = in[i * 4 + 3];
            std::uint32_t c8[3];
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t pre = (in[i * 4 + c] * a + 32767) / 65535;
                floats[i * 4 + c] = static_cast<float>(pre) / 65535.0f;
                c8[c] = (pre + 128) / 257;
            }
            floats[i * 4 + 3] = static_cast<float>(a) / 65535.0f;
            const std::uint32_t v = packARGB(c8[0], c8[1], c8[2], (a + 128) / 257);
            std::memcpy(pixels.data() + i * 4, &v, 4);
        }
    } else {
        const auto* in = static_cast<const std::uint8_t*>(memory.get());
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t a = in[i * 4 + 3];
            const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            const std::uint32_t v = packARGB(pre(in[i * 4]), pre(in[i * 4 + 1]), pre(in[i * 4 + 2]), a);
            std::memcpy(pixels.data() + i * 4, &v, 4);
        }
    }
    vips_error_clear();
    if (wantFloat) {
        return std::make_shared<CGImage>(width, height, width * 4, std::move(pixels), std::move(floats));
    }
    return std::make_shared<CGImage>(width, height, width * 4, std::move(pixels));
}
