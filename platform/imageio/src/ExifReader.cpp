/*
 * Finds the orientation and the embedded thumbnail in EXIF data without copying it. readJPEG walks
 * the marker segments to the first Exif block and passes it to readTIFF, which takes the
 * orientation from the first directory and the thumbnail's position from the second. Numbers in
 * the block are read through a view that yields nothing outside the data, so damage ends the parse
 * with whatever was found so far. The thumbnail is a span into the input, which must outlive it.
 */
#include "ExifReader.hpp"

#include <cstring>

namespace {

// Reads integers in the block's own byte order. Positions count from the start of the block, as
// TIFF offsets do.
class TiffView {
public:
    TiffView(std::span<const std::uint8_t> data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    std::optional<std::uint16_t> u16(std::size_t at) const
    {
        // Written as a subtraction because at + 2 could wrap; the first test keeps the subtraction
        // from going below zero. With 8 bytes and at = 7, one byte is left and the read is
        // refused.
        if (at > data_.size() || data_.size() - at < 2) {
            return std::nullopt;
        }
        const std::uint8_t* p = data_.data() + at;
        return bigEndian_ ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                          : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
    }

    std::optional<std::uint32_t> u32(std::size_t at) const
    {
        if (at > data_.size() || data_.size() - at < 4) {
            return std::nullopt;
        }
        const std::uint8_t* p = data_.data() + at;
        if (bigEndian_) {
            return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        }
        return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }

    // The value of a SHORT or LONG entry (count 1), stored inline.
    std::optional<std::uint32_t> entryValue(std::size_t entry) const
    {
        // An entry has its tag at byte 0, type at 2, count at 4 and value at 8. The count is not
        // checked.
        auto type = u16(entry + 2);
        if (!type) {
            return std::nullopt;
        }
        if (*type == 3) {
            // A SHORT fills the first two bytes of the four-byte value field in both byte orders.
            // Read as a LONG, a big-endian 6 would become 393216.
            auto v = u16(entry + 8);
            return v ? std::optional<std::uint32_t>(*v) : std::nullopt;
        }
        if (*type == 4) {
            return u32(entry + 8);
        }
        return std::nullopt;
    }

    std::span<const std::uint8_t> data() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
    bool bigEndian_;
};

constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagThumbnailOffset = 0x0201;
constexpr std::uint16_t kTagThumbnailLength = 0x0202;
constexpr std::size_t kMaxEntries = 1024;

} // namespace

ExifReader::Info ExifReader::readTIFF(std::span<const std::uint8_t> tiff)
{
    Info info;
    if (tiff.size() < 8) {
        return info;
    }
    bool bigEndian;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        bigEndian = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        bigEndian = true;
    } else {
        return info;
    }
    const TiffView view(tiff, bigEndian);
    if (view.u16(2) != std::optional<std::uint16_t>(42)) {
        return info;
    }
    auto ifd0 = view.u32(4);
    if (!ifd0) {
        return info;
    }
    auto count0 = view.u16(*ifd0);
    if (!count0 || *count0 > kMaxEntries) {
        return info;
    }
    // An orientation outside 1 to 8 is passed over, and the last valid one wins.
    for (std::size_t i = 0; i < *count0; ++i) {
        const std::size_t entry = std::size_t{*ifd0} + 2 + i * 12;
        if (view.u16(entry) == std::optional<std::uint16_t>(kTagOrientation)) {
            auto v = view.entryValue(entry);
            if (v && *v >= 1 && *v <= 8) {
                info.orientation = static_cast<int>(*v);
            }
        }
    }
    // The second directory's offset follows the last entry. With the first directory at 8 and 10
    // entries, it is at 8 + 2 + 120 = 130.
    auto ifd1 = view.u32(std::size_t{*ifd0} + 2 + std::size_t{*count0} * 12);
    // Zero ends the chain, and a link back to the first directory is not followed. The orientation
    // already found is still returned.
    if (!ifd1 || *ifd1 == 0 || *ifd1 == *ifd0) {
        return info;
    }
    auto count1 = view.u16(*ifd1);
    if (!count1 || *count1 > kMaxEntries) {
        return info;
    }
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> length;
    for (std::size_t i = 0; i < *count1; ++i) {
        const std::size_t entry = std::size_t{*ifd1} + 2 + i * 12;
        auto tag = view.u16(entry);
        if (tag == std::optional<std::uint16_t>(kTagThumbnailOffset)) {
            offset = view.entryValue(entry);
        } else if (tag == std::optional<std::uint16_t>(kTagThumbnailLength)) {
            length = view.entryValue(entry);
        }
    }
    if (offset && length && *length > 0 && *offset < tiff.size() && tiff.size() - *offset >= *length) {
        info.thumbnail = tiff.subspan(*offset, *length);
    }
    return info;
}

ExifReader::Info ExifReader::readJPEG(std::span<const std::uint8_t> jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return {};
    }
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) {
            return {};
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) { // image data or end: no metadata after this
            return {};
        }
        // The length counts its own two bytes but not the marker. With at = 2 and length 16, the
        // payload is 14 bytes from 6 and the next marker is at 20.
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || jpeg.size() - (at + 2) < length) {
            return {};
        }
        auto payload = jpeg.subspan(at + 4, length - 2);
        static constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
        // APP1 segments also carry other data such as XMP, so the header is compared too; a
        // segment without it is skipped.
        if (marker == 0xE1 && payload.size() >= sizeof kExifHeader &&
            std::memcmp(payload.data(), kExifHeader, sizeof kExifHeader) == 0) {
            // TIFF offsets count from the byte-order mark, so the six header bytes are cut off
            // first.
            return readTIFF(payload.subspan(sizeof kExifHeader));
        }
        at += 2 + length;
    }
    return {};
}
