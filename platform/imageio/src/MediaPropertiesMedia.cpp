// The parts of MediaProperties that stand on libvips and FFmpeg; compiled into the media module.
#include "ImageIO/MediaProperties.hpp"
#include "MediaModule.hpp"
#include "VideoInput.hpp"
#include "VipsHandles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>

using vistello::MediaProperties;
}

namespace {

// Other raster formats: libvips parses their metadata. Only reached for bytes CGImageSource accepted,
// so the loader libvips picks is one of its allowed raster loaders.
std::string vipsText(VipsImage* image, const char* field)
{
    const char* value = nullptr;
    // The type lookup answers 0 for an absent field, so a missing tag gives empty text without an
    // error being raised.
    if (vips_image_get_typeof(image, field) == 0 || vips_image_get_string(image, field, &value) != 0 || !value) {
        return {};
    }
    // libvips renders EXIF strings as "value (value, ASCII, n components, n bytes)".
    std::string_view text(value);
    // An offset stored as "+02:00 (+02:00, ASCII, 7 components, 7 bytes)" comes out as "+02:00".
    if (auto cut = text.find(" ("); cut != std::string_view::npos) {
        text = text.substr(0, cut);
    }
    return std::string(text);
}

} // namespace

// Fills the text fields only. When libvips cannot start or open the bytes, p stays as the caller
// passed it; when the image opens, an absent tag leaves its field empty.
void mediaModuleOtherMetadata(std::span<const std::uint8_t> bytes, MediaProperties& p)
{
    if (!VipsRuntime::start()) {
        return;
    }
    // libvips reads the caller's buffer in place, so the bytes must outlive this image, which is
    // released on return.
    const VipsImageRef image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (image) {
        p.dateTaken = vipsText(image.get(), "exif-ifd2-DateTimeOriginal");
        // The time of capture is preferred; the general file time stands in only when it is
        // absent, as for JPEG files.
        if (p.dateTaken.empty()) {
            p.dateTaken = vipsText(image.get(), "exif-ifd0-DateTime");
        }
        p.dateOffset = vipsText(image.get(), "exif-ifd2-OffsetTimeOriginal");
        p.lensModel = vipsText(image.get(), "exif-ifd2-LensModel");
        p.cameraMake = vipsText(image.get(), "exif-ifd0-Make");
        p.cameraModel = vipsText(image.get(), "exif-ifd0-Model");
    }
    // Failures to open or read are not reported from here, so the shared error text is emptied to
    // keep it out of a later, unrelated message.
    vips_error_clear();
}

// Opens the descriptor, lets FFmpeg probe the streams, then copies size, length, rate and creation
// time out of the best video stream. Each early return goes through `set`, so the caller learns
// whether the input was unreadable, damaged or simply not a video.
std::optional<MediaProperties> mediaModuleVideoProperties(int fd, MediaProperties::Failure* failure)
{
    auto set = [&](MediaProperties::Failure f) {
        if (failure) {
            *failure = f;
        }
        return std::nullopt;
    };
    VideoInput::Refusal refusal = VideoInput::Refusal::none;
    auto input = VideoInput::openDescriptor(fd, {}, &refusal);
    if (!input) {
        return set(refusal == VideoInput::Refusal::notOpened ? MediaProperties::Failure::unreadable
                                                             : MediaProperties::Failure::notMedia);
    }
    AVFormatContext* context = input.value()->get();
    // Some containers give stream details only in their packets, so this probing must come before
    // a stream is chosen and its size read.
    if (avformat_find_stream_info(context, nullptr) < 0) {
        return set(MediaProperties::Failure::damaged);
    }
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return set(MediaProperties::Failure::notMedia);
    }
    const AVStream* stream = context->streams[index];
    // Cover art in an audio file appears as a video stream with this disposition; such a file does
    // not count as a video.
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->codecpar->width <= 0 ||
        stream->codecpar->height <= 0) {
        return set(MediaProperties::Failure::notMedia);
    }
    MediaProperties p;
    p.kind = MediaProperties::Kind::video;
    p.pixelWidth = static_cast<std::size_t>(stream->codecpar->width);
    p.pixelHeight = static_cast<std::size_t>(stream->codecpar->height);
    std::size_t matrixSize = 0;
    if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        matrix && matrixSize >= 9 * sizeof(std::int32_t)) {
        const double rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        // A quarter turn swaps the sides whichever way it goes: -90 gives 90, and 270 modulo 180
        // gives 90, while 180 gives 0. The rotation is NaN for a matrix that has none to offer,
        // hence the finite test.
        if (std::isfinite(rotation) && std::fmod(std::fabs(std::round(rotation)), 180.0) == 90.0) {
            std::swap(p.pixelWidth, p.pixelHeight);
        }
    }
    // The container's length is in microseconds, so 2500000 becomes 2.5 seconds. The stream's
    // length counts its own time base: 90000 ticks of 1/30000 make 3 seconds. An unknown length is
    // negative in FFmpeg and fails both tests.
    if (context->duration > 0) {
        p.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    } else if (stream->duration > 0) {
        p.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    const AVRational rate = av_guess_frame_rate(context, const_cast<AVStream*>(stream), nullptr);
    if (rate.num > 0 && rate.den > 0) {
        p.frameRate = av_q2d(rate);
    }
    if (const AVDictionaryEntry* tag = av_dict_get(context->metadata, "creation_time", nullptr, 0)) {
        p.dateTaken = tag->value;
    }
    return p;
}
