#include "ImageIO/MediaProperties.hpp"

#include "ImageIO/CGImageSource.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

namespace {

// --- EXIF text fields of a JPEG (read here rather than through libvips: it is the common case when a
// whole folder of camera pictures is added, and this needs no second parse of the file) ---

class Tiff {
public:
    explicit Tiff(std::span<const std::uint8_t> data) : data_(data)
    {
        big_ = data.size() >= 2 && data[0] == 'M' && data[1] == 'M';
        ok_ = data.size() >= 8 && (big_ || (data[0] == 'I' && data[1] == 'I'));
    }
    bool ok() const { return ok_; }

    std::optional<std::uint32_t> u(std::size_t at, std::size_t width) const
    {
        if (at > data_.size() || data_.size() - at < width) {
            return std::nullopt;
        }
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint32_t b = data_[at + (big_ ? i : width - 1 - i)];
            v = (v << 8) | b;
        }
        return v;
    }

    // Calls `visit(tag, entryOffset)` for each entry of the IFD at `offset` (bounded).
    template <class F>
    void entries(std::uint32_t offset, F&& visit) const
    {
        auto count = u(offset, 2);
        if (!count) {
            return;
        }
        const std::size_t n = std::min<std::size_t>(*count, 512);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t entry = offset + 2 + i * 12;
            auto tag = u(entry, 2);
            if (!tag) {
                return;
            }
            visit(static_cast<std::uint16_t>(*tag), entry);
        }
    }

    // An ASCII entry's text, without the trailing NULs.
    std::string text(std::size_t entry) const
    {
        auto type = u(entry + 2, 2);
        auto count = u(entry + 4, 4);
        if (!type || !count || *type != 2 || *count == 0 || *count > 4096) {
            return {};
        }
        std::size_t at = entry + 8;
        if (*count > 4) {
            auto offset = u(entry + 8, 4);
            if (!offset) {
                return {};
            }
            at = *offset;
        }
        if (at > data_.size() || data_.size() - at < *count) {
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data_.data() + at), *count);
        s.resize(std::strlen(s.c_str()));
        return s;
    }

    std::optional<std::uint32_t> firstIfd() const { return u(4, 4); }
    std::optional<std::uint32_t> longValue(std::size_t entry) const { return u(entry + 8, 4); }

private:
    std::span<const std::uint8_t> data_;
    bool big_ = false;
    bool ok_ = false;
};

// The TIFF block of the first APP1 "Exif" segment before the image data.
std::span<const std::uint8_t> jpegExif(std::span<const std::uint8_t> jpeg)
{
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) {
            return {};
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return {};
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || jpeg.size() - (at + 2) < length) {
            return {};
        }
        if (marker == 0xE1 && length >= 8 && std::memcmp(jpeg.data() + at + 4, "Exif\0\0", 6) == 0) {
            return jpeg.subspan(at + 10, length - 8);
        }
        at += 2 + length;
    }
    return {};
}

// Whether the JPEG's data runs to its end-of-image marker. Entropy-coded data never holds FF D9 (an FF
// there is followed by 00 or a restart code), so the first FF D9 after the first scan header is the end
// of the image; a file cut off anywhere in its data has none. This finds what a full decode would (libjpeg
// only warns about damage inside the data and decodes on), without decoding: adding a folder of photos is
// then bound by reading and writing them.
bool jpegReachesItsEnd(std::span<const std::uint8_t> jpeg)
{
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) {
            return false;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || jpeg.size() - (at + 2) < length) {
            return false;
        }
        at += 2 + length;
        if (marker == 0xDA) {
            break;
        }
    }
    for (const std::uint8_t* p = jpeg.data() + std::min(at, jpeg.size()); p + 1 < jpeg.data() + jpeg.size();) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(jpeg.data() + jpeg.size() - p)));
        if (!p || p + 1 >= jpeg.data() + jpeg.size()) {
            return false;
        }
        if (p[1] == 0xD9) {
            return true;
        }
        ++p;
    }
    return false;
}

void readJpegMetadata(std::span<const std::uint8_t> jpeg, MediaProperties& p)
{
    const Tiff tiff(jpegExif(jpeg));
    if (!tiff.ok()) {
        return;
    }
    auto ifd0 = tiff.firstIfd();
    if (!ifd0) {
        return;
    }
    std::optional<std::uint32_t> exifIfd;
    std::string dateTime;
    tiff.entries(*ifd0, [&](std::uint16_t tag, std::size_t entry) {
        if (tag == 0x0132) {
            dateTime = tiff.text(entry);
        } else if (tag == 0x8769) {
            exifIfd = tiff.longValue(entry);
        }
    });
    if (exifIfd && *exifIfd != *ifd0) {
        tiff.entries(*exifIfd, [&](std::uint16_t tag, std::size_t entry) {
            if (tag == 0x9003) {
                p.dateTaken = tiff.text(entry);
            } else if (tag == 0x9011) {
                p.dateOffset = tiff.text(entry);
            } else if (tag == 0xA434) {
                p.lensModel = tiff.text(entry);
            }
        });
    }
    if (p.dateTaken.empty()) {
        p.dateTaken = dateTime;
    }
}

// Other raster formats: libvips parses their metadata. Only reached for bytes CGImageSource accepted,
// so the loader libvips picks is one of its allowed raster loaders.
struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};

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

void readOtherMetadata(std::span<const std::uint8_t> bytes, MediaProperties& p)
{
    std::unique_ptr<VipsImage, ImageUnref> image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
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
    case AVSEEK_SIZE: return r->size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += r->position; break;
    case SEEK_END: offset += r->size; break;
    default: return -1;
    }
    if (offset < 0) {
        return -1;
    }
    r->position = offset;
    return offset;
}

struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoFree {
    void operator()(AVIOContext* io) const
    {
        if (io) {
            av_freep(&io->buffer);
        }
        avio_context_free(&io);
    }
};
struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// Containers a camera or phone writes. Playlist and concatenation formats are left out: they open the
// files and addresses their content names.
constexpr const char* kVideoFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,asf,ogg";

} // namespace

std::optional<MediaProperties> MediaProperties::ofPicture(std::span<const std::uint8_t> bytes, Failure* failure)
{
    auto set = [&](Failure f) {
        if (failure) {
            *failure = f;
        }
        return std::nullopt;
    };
    auto source = CGImageSourceCreateWithData(bytes);
    if (!source) {
        return set(Failure::notMedia);
    }
    if (source->format() == CGImageSource::Format::jpeg) {
        if (!jpegReachesItsEnd(source->bytes())) {
            return set(Failure::damaged);
        }
    } else {
        // Decoding the smallest the format allows reads every byte of the image data, so damage shows here.
        const CGImageSourceOptions options = {{kCGImageSourceThumbnailMaxPixelSize, PropertyList(std::int64_t{8})},
                                              {kCGImageSourceCreateThumbnailFromImageAlways, PropertyList(true)}};
        if (!CGImageSourceCreateThumbnailAtIndex(source, 0, options)) {
            return set(Failure::damaged);
        }
    }
    MediaProperties p;
    p.kind = Kind::picture;
    p.pixelWidth = source->pixelWidth();
    p.pixelHeight = source->pixelHeight();
    if (source->orientation() >= 5) {
        std::swap(p.pixelWidth, p.pixelHeight);
    }
    if (source->format() == CGImageSource::Format::jpeg) {
        readJpegMetadata(source->bytes(), p);
    } else {
        readOtherMetadata(source->bytes(), p);
    }
    return p;
}

std::optional<MediaProperties> MediaProperties::ofVideo(int fd, Failure* failure)
{
    auto set = [&](Failure f) {
        if (failure) {
            *failure = f;
        }
        return std::nullopt;
    };
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return set(Failure::unreadable);
    }
    Reader reader{fd, static_cast<std::int64_t>(st.st_size)};
    constexpr int kBuffer = 65536;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (!buffer) {
        return set(Failure::unreadable);
    }
    std::unique_ptr<AVIOContext, IoFree> io(avio_alloc_context(buffer, kBuffer, 0, &reader, readPacket, nullptr, seekTo));
    if (!io) {
        av_free(buffer);
        return set(Failure::unreadable);
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        return set(Failure::unreadable);
    }
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* optionsRaw = nullptr;
    av_dict_set(&optionsRaw, "format_whitelist", kVideoFormats, 0);
    av_dict_set(&optionsRaw, "protocol_whitelist", "none", 0);
    std::unique_ptr<AVDictionary, DictFree> options(optionsRaw);
    AVDictionary* opts = options.release();
    const int opened = avformat_open_input(&raw, nullptr, nullptr, &opts);
    options.reset(opts);
    if (opened < 0) {
        return set(Failure::notMedia); // avformat_open_input frees the context on failure
    }
    std::unique_ptr<AVFormatContext, FormatClose> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        return set(Failure::damaged);
    }
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return set(Failure::notMedia);
    }
    const AVStream* stream = context->streams[index];
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->codecpar->width <= 0 ||
        stream->codecpar->height <= 0) {
        return set(Failure::notMedia);
    }
    MediaProperties p;
    p.kind = Kind::video;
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
