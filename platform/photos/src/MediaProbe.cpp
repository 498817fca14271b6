#include "MediaProbe.hpp"

#include "Foundation/NSDate.hpp"

#include <vips/vips.h>
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void initVips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("photos");
        vips_cache_set_max(0);
    });
}

// "YYYY:MM:DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS" (UTC) to seconds since the reference date.
std::optional<double> parseDate(const std::string& text)
{
    if (text.size() < 19) {
        return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
                return -1;
            }
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) {
        return std::nullopt;
    }
    std::chrono::sys_days day = std::chrono::year(y) / std::chrono::month(static_cast<unsigned>(mo)) /
                                std::chrono::day(static_cast<unsigned>(d));
    double unix = static_cast<double>(day.time_since_epoch().count()) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
    return NSDate::fromUnix(unix).timeIntervalSinceReferenceDate();
}

struct VipsImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};

std::optional<MediaInfo> probeImage(const std::string& path)
{
    initVips();
    const char* loader = vips_foreign_find_load(path.c_str());
    if (!loader) {
        vips_error_clear();
        return std::nullopt;
    }
    std::string loaderName = loader;
    // Loaders that would accept arbitrary files or videos are not pictures here.
    if (loaderName.find("magick") != std::string::npos || loaderName.find("matrix") != std::string::npos ||
        loaderName.find("csv") != std::string::npos) {
        return std::nullopt;
    }
    std::unique_ptr<VipsImage, VipsImageUnref> image(vips_image_new_from_file(path.c_str(), nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    MediaInfo info;
    info.mediaType = PHAssetMediaType::image;
    std::int64_t w = vips_image_get_width(image.get());
    std::int64_t h = vips_image_get_height(image.get());
    int orientation = vips_image_get_orientation(image.get());
    if (orientation >= 5 && orientation <= 8) {
        std::swap(w, h);
    }
    info.pixelWidth = w;
    info.pixelHeight = h;
    const char* value = nullptr;
    for (const char* field : {"exif-ifd2-DateTimeOriginal", "exif-ifd0-DateTime"}) {
        if (vips_image_get_typeof(image.get(), field) && vips_image_get_string(image.get(), field, &value) == 0 &&
            value) {
            info.creationDate = parseDate(value);
            if (info.creationDate) {
                break;
            }
        }
    }
    if (vips_image_get_typeof(image.get(), "exif-ifd2-LensModel") &&
        vips_image_get_string(image.get(), "exif-ifd2-LensModel", &value) == 0 && value) {
        info.lensModel = value;
    }
    vips_error_clear();
    return info;
}

struct FormatClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

std::optional<MediaInfo> probeVideo(const std::string& path)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return std::nullopt;
    }
    std::unique_ptr<AVFormatContext, FormatClose> context(raw);
    if (context->iformat && std::string(context->iformat->name).find("image2") != std::string::npos) {
        return std::nullopt;
    }
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        return std::nullopt;
    }
    int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return std::nullopt;
    }
    AVStream* stream = context->streams[index];
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC || stream->codecpar->width <= 0 ||
        stream->codecpar->height <= 0) {
        return std::nullopt;
    }
    MediaInfo info;
    info.mediaType = PHAssetMediaType::video;
    std::int64_t w = stream->codecpar->width;
    std::int64_t h = stream->codecpar->height;
    if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        double rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isfinite(rotation) && std::fmod(std::fabs(std::round(rotation)), 180.0) == 90.0) {
            std::swap(w, h);
        }
    }
    info.pixelWidth = w;
    info.pixelHeight = h;
    if (context->duration > 0) {
        info.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    } else if (stream->duration > 0) {
        info.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    AVRational rate = av_guess_frame_rate(context.get(), stream, nullptr);
    if (rate.num > 0 && rate.den > 0) {
        info.frameRate = av_q2d(rate);
    }
    if (AVDictionaryEntry* tag = av_dict_get(context->metadata, "creation_time", nullptr, 0)) {
        info.creationDate = parseDate(tag->value);
    }
    return info;
}

} // namespace

PHAssetMediaSubtype subtypesFor(const std::string& fileName, const MediaInfo& info)
{
    std::string name = lower(fileName);
    auto has = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return name.find(w) != std::string::npos; });
    };
    auto result = PHAssetMediaSubtype::none;
    if (has({"selfie"}) || lower(info.lensModel).find("front") != std::string::npos) {
        result = result | PHAssetMediaSubtype::selfPortrait;
    }
    if (info.mediaType == PHAssetMediaType::image) {
        if (has({"screenshot", "screen shot", "screen_shot"})) {
            result = result | PHAssetMediaSubtype::photoScreenshot;
        }
        if (info.pixelHeight > 0 && static_cast<double>(info.pixelWidth) >= 2.5 * static_cast<double>(info.pixelHeight)) {
            result = result | PHAssetMediaSubtype::photoPanorama;
        }
    } else if (info.mediaType == PHAssetMediaType::video) {
        if (info.frameRate >= 100.0) {
            result = result | PHAssetMediaSubtype::videoHighFrameRate;
        }
        if (has({"timelapse", "time-lapse", "time_lapse"})) {
            result = result | PHAssetMediaSubtype::videoTimelapse;
        }
    }
    return result;
}

std::variant<MediaInfo, std::string> probeMedia(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return path + ": " + (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file");
    }
    std::optional<MediaInfo> info = probeImage(path);
    if (!info) {
        info = probeVideo(path);
    }
    if (!info) {
        return path + ": not a picture or video that can be read";
    }
    info->extension = lower(std::filesystem::path(path).extension().string());
    info->subtypes = subtypesFor(std::filesystem::path(path).filename().string(), *info);
    return *info;
}
