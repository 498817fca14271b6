#include "ImageIO/MediaProperties.hpp"

#include "CGImageSourceViewing.hpp"
#include "Foundation/Result.hpp"
#include "HeifDecoder.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "JPEGDecoder.hpp"
#include "MediaModule.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using vistello::clearFailure;
using vistello::MediaProperties;
using vistello::notedFailure;
using vistello::PropertyList;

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
    template <class F> void entries(std::uint32_t offset, F&& visit) const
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

    // A RATIONAL entry's values (type 5), at most `most` of them; none when the entry is not one.
    std::vector<double> rationals(std::size_t entry, std::size_t most) const
    {
        auto type = u(entry + 2, 2);
        auto count = u(entry + 4, 4);
        auto offset = u(entry + 8, 4);
        std::vector<double> values;
        if (!type || !count || !offset || *type != 5 || *count == 0 || *count > most) {
            return values;
        }
        for (std::size_t i = 0; i < *count; ++i) {
            auto numerator = u(std::size_t{*offset} + i * 8, 4);
            auto denominator = u(std::size_t{*offset} + i * 8 + 4, 4);
            if (!numerator || !denominator || *denominator == 0) {
                return {};
            }
            values.push_back(static_cast<double>(*numerator) / static_cast<double>(*denominator));
        }
        return values;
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

// Degrees, minutes and seconds with their hemisphere ("N" or "S", "E" or "W") as signed degrees; none when a
// part is missing or out of range.
std::optional<double> gpsDegrees(const std::vector<double>& parts, const std::string& ref, const char* positive,
                                 const char* negative, double limit)
{
    if (parts.size() != 3 || (ref != positive && ref != negative) || parts[1] >= 60 || parts[2] >= 60) {
        return std::nullopt;
    }
    const double degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
    if (!(degrees <= limit)) {
        return std::nullopt;
    }
    return ref == negative ? -degrees : degrees;
}

// The fields of a TIFF-structured EXIF block (a JPEG's APP1 segment, a HEIF file's Exif item).
void readExifMetadata(std::span<const std::uint8_t> exif, MediaProperties& p)
{
    const Tiff tiff(exif);
    if (!tiff.ok()) {
        return;
    }
    auto ifd0 = tiff.firstIfd();
    if (!ifd0) {
        return;
    }
    std::optional<std::uint32_t> exifIfd;
    std::optional<std::uint32_t> gpsIfd;
    std::string dateTime;
    tiff.entries(*ifd0, [&](std::uint16_t tag, std::size_t entry) {
        if (tag == 0x0132) {
            dateTime = tiff.text(entry);
        } else if (tag == 0x010F) {
            p.cameraMake = tiff.text(entry);
        } else if (tag == 0x0110) {
            p.cameraModel = tiff.text(entry);
        } else if (tag == 0x8769) {
            exifIfd = tiff.longValue(entry);
        } else if (tag == 0x8825) {
            gpsIfd = tiff.longValue(entry);
        }
    });
    if (gpsIfd && *gpsIfd != *ifd0) {
        std::string latitudeRef, longitudeRef;
        std::vector<double> latitude, longitude;
        tiff.entries(*gpsIfd, [&](std::uint16_t tag, std::size_t entry) {
            if (tag == 1) {
                latitudeRef = tiff.text(entry);
            } else if (tag == 2) {
                latitude = tiff.rationals(entry, 3);
            } else if (tag == 3) {
                longitudeRef = tiff.text(entry);
            } else if (tag == 4) {
                longitude = tiff.rationals(entry, 3);
            }
        });
        p.latitude = gpsDegrees(latitude, latitudeRef, "N", "S", 90);
        p.longitude = gpsDegrees(longitude, longitudeRef, "E", "W", 180);
        if (!p.latitude || !p.longitude) {
            p.latitude.reset();
            p.longitude.reset();
        }
    }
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

} // namespace

std::optional<MediaProperties> MediaProperties::ofPicture(std::span<const std::uint8_t> bytes, Failure* failure,
                                                          std::string* why, std::shared_ptr<CGImage>* picture,
                                                          std::size_t pictureSide)
{
    auto set = [&](Failure f, std::string reason = {}) {
        if (failure) {
            *failure = f;
        }
        if (why) {
            *why = std::move(reason);
        }
        return std::nullopt;
    };
    // The source lives only in this call, so it sees the caller's bytes in place.
    clearFailure();
    auto source = CGImageSourceViewingData(bytes);
    if (!source) {
        // A picture this system has no decoder for (an AVIF without an AV1 decoder) is one all the same.
        if (const auto noted = notedFailure(); noted && noted->code == ENOTSUP) {
            return set(Failure::unreadable, noted->reason());
        } else if (noted && noted->code == EBADMSG) { // a HEIF file whose boxes do not read
            return set(Failure::damaged, noted->reason());
        }
        return set(Failure::notMedia);
    }
    if (picture) {
        // The picture the caller wants, decoded so that damage shows as it does below.
        clearFailure();
        auto decoded = CGImageSourceCheckedThumbnail(source, std::max<std::size_t>(pictureSide, 1));
        if (!decoded) {
            return set(Failure::damaged, decoded.error().reason());
        }
        *picture = std::move(decoded).value();
    } else if (source->format() == CGImageSource::Format::jpeg) {
        // Every scan decoded at 1/8 scale: libjpeg only warns about data that ends early (or a marker
        // put in its way) and decodes on, so finding the end marker proves nothing.
        if (auto whole = JPEGDecoder::verify(source->bytes()); !whole) {
            return set(Failure::damaged, whole.error().reason());
        }
    } else {
        // Decoding the smallest the format allows reads every byte of the image data, so damage shows here.
        const CGImageSourceOptions options = {{kCGImageSourceThumbnailMaxPixelSize, PropertyList(std::int64_t{8})},
                                              {kCGImageSourceCreateThumbnailFromImageAlways, PropertyList(true)}};
        clearFailure();
        if (!CGImageSourceCreateThumbnailAtIndex(source, 0, options)) {
            const auto noted = notedFailure();
            return set(Failure::damaged, noted ? noted->reason() : std::string());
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
        readExifMetadata(jpegExif(source->bytes()), p);
    } else if (source->format() == CGImageSource::Format::heif) {
        readExifMetadata(HeifDecoder::exif(source->bytes()), p);
    } else {
        // Other formats were decoded through the media module above, so it is loaded.
        if (const MediaModule* module = MediaModule::get()) {
            module->otherPictureMetadata(source->bytes(), p);
        }
    }
    return p;
}

std::optional<MediaProperties> MediaProperties::ofVideo(int fd, Failure* failure)
{
    const MediaModule* module = MediaModule::get();
    if (!module) {
        if (failure) {
            *failure = Failure::unreadable;
        }
        return std::nullopt;
    }
    return module->videoProperties(fd, failure);
}
