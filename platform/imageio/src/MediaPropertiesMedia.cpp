// The parts of MediaProperties that stand on libvips and FFmpeg; compiled into the media module.
#include "FFmpegHandles.hpp"
#include "ImageIO/MediaProperties.hpp"
#include "MediaModule.hpp"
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
}

namespace {

// Other raster formats: libvips parses their metadata. Only reached for bytes CGImageSource accepted,
// so the loader libvips picks is one of its allowed raster loaders.
std::string vipsText(VipsImage* image, const char* field)
{
    const char* value = nullptr;
    if (vips_image_get_typeof(image, field) == 0 || vips_image_get_string(image, field, &value) != 0 || !value) {
        return {};
    }
    // libvips renders EXIF strings as "value (value, ASCII, n components, n bytes)".
    std::string_view text(value);
    if (auto cut = text.find(" ("); cut != std::string_view::npos) {
        text = text.substr(0, cut);
    }
    return std::string(text);
}

} // namespace

void mediaModuleOtherMetadata(std::span<const std::uint8_t> bytes, MediaProperties& p)
{
    if (!VipsRuntime::start()) {
        return;
    }
    const VipsImageRef image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (image) {
        p.dateTaken = vipsText(image.get(), "exif-ifd2-DateTimeOriginal");
        if (p.dateTaken.empty()) {
            p.dateTaken = vipsText(image.get(), "exif-ifd0-DateTime");
        }
        p.dateOffset = vipsText(image.get(), "exif-ifd2-OffsetTimeOriginal");
        p.lensModel = vipsText(image.get(), "exif-ifd2-LensModel");
    }
    vips_error_clear();
}

namespace {

// --- videos ---

struct Reader {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int length)
{
    auto* r = static_cast<Reader*>(opaque);
    while (true) {
        const ssize_t n = ::pread(r->fd, buffer, static_cast<std::size_t>(length), r->position);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return AVERROR(EIO);
        }
        if (n == 0) {
            return AVERROR_EOF;
        }
        r->position += n;
        return static_cast<int>(n);
    }
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence)
{
    auto* r = static_cast<Reader*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return r->size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += r->position;
        break;
    case SEEK_END:
        offset += r->size;
        break;
    default:
        return -1;
    }
    if (offset < 0) {
        return -1;
    }
    r->position = offset;
    return offset;
}

// Containers a camera or phone writes. Playlist and concatenation formats are left out: they open the
// files and addresses their content names.
constexpr const char* kVideoFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,asf,ogg";

} // namespace

std::optional<MediaProperties> mediaModuleVideoProperties(int fd, MediaProperties::Failure* failure)
{
    auto set = [&](MediaProperties::Failure f) {
        if (failure) {
            *failure = f;
        }
        return std::nullopt;
    };
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return set(MediaProperties::Failure::unreadable);
    }
    Reader reader{fd, static_cast<std::int64_t>(st.st_size)};
    constexpr int kBuffer = 65536;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (!buffer) {
        return set(MediaProperties::Failure::unreadable);
    }
    AVIOContextHandle io(avio_alloc_context(buffer, kBuffer, 0, &reader, readPacket, nullptr, seekTo));
    if (!io) {
        av_free(buffer);
        return set(MediaProperties::Failure::unreadable);
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        return set(MediaProperties::Failure::unreadable);
    }
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* optionsRaw = nullptr;
    av_dict_set(&optionsRaw, "format_whitelist", kVideoFormats, 0);
    av_dict_set(&optionsRaw, "protocol_whitelist", "none", 0);
    AVDictionaryHandle options(optionsRaw);
    AVDictionary* opts = options.release();
    const int opened = avformat_open_input(&raw, nullptr, nullptr, &opts);
    options.reset(opts);
    if (opened < 0) {
        return set(MediaProperties::Failure::notMedia); // avformat_open_input frees the context on failure
    }
    AVFormatInput context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        return set(MediaProperties::Failure::damaged);
    }
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return set(MediaProperties::Failure::notMedia);
    }
    const AVStream* stream = context->streams[index];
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
        if (std::isfinite(rotation) && std::fmod(std::fabs(std::round(rotation)), 180.0) == 90.0) {
            std::swap(p.pixelWidth, p.pixelHeight);
        }
    }
    if (context->duration > 0) {
        p.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    } else if (stream->duration > 0) {
        p.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    const AVRational rate = av_guess_frame_rate(context.get(), const_cast<AVStream*>(stream), nullptr);
    if (rate.num > 0 && rate.den > 0) {
        p.frameRate = av_q2d(rate);
    }
    if (const AVDictionaryEntry* tag = av_dict_get(context->metadata, "creation_time", nullptr, 0)) {
        p.dateTaken = tag->value;
    }
    return p;
}
