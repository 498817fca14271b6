/*
 * Encodes an image as a complete PNG in memory. encodePNG() flattens the pixels into filtered
 * rows, wraps them in a zlib stream of uncompressed blocks, and passes that to chunk(), which
 * frames each part with its length and CRC. The order of chunks is fixed by the format: the header
 * first, the end marker last.
 */
#include "PngWriter.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The value is complemented on entry and again on return, so a result can be passed back as `crc`
// to continue over more data; the default of 0 starts afresh.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    // Built once, on the first call, and shared by later ones.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // PNG and the Adler-32 trailer want the high byte first, whatever the machine's own byte
    // order.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, so `start` is taken after the
    // length is written.
    put32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

std::vector<std::uint8_t> encodePNG(const CGImage& image)
{
    const auto width = image.width();
    const auto height = image.height();
    // Filter byte 0 per row, then RGBA.
    std::vector<std::uint8_t> raw;
    raw.reserve(height * (width * 4 + 1));
    for (std::size_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t argb = image.pixelAt(x, y);
            const std::uint32_t a = argb >> 24;
            // Rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0
            // has no colour to recover and would divide by zero; min() covers a colour larger than
            // its alpha.
            auto unpremultiply = [a](std::uint32_t c) {
                return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
            };
            raw.push_back(unpremultiply((argb >> 16) & 0xFF));
            raw.push_back(unpremultiply((argb >> 8) & 0xFF));
            raw.push_back(unpremultiply(argb & 0xFF));
            raw.push_back(static_cast<std::uint8_t>(a));
        }
    }
    // zlib stream of stored deflate blocks (at most 65,535 bytes each), then the Adler-32 of the data.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::size_t offset = 0;
    // A do loop, so that an image without pixels still gets the final block the stream needs.
    // 70,000 bytes make blocks of 65,535 and 4,465, only the second marked last.
    do {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(length & 0xFF));
        z.push_back(static_cast<std::uint8_t>(length >> 8));
        // The length is repeated with its bits inverted, low byte first: 4,465 is 71 11, then 8E
        // EE in hexadecimal.
        z.push_back(static_cast<std::uint8_t>(~length & 0xFF));
        z.push_back(static_cast<std::uint8_t>((~length >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                 raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    } while (offset < raw.size());
    std::uint32_t s1 = 1, s2 = 0;
    for (const auto byte : raw) {
        // Reducing at each step keeps both sums below 65,521, so neither overflows and each fits
        // 16 bits.
        s1 = (s1 + byte) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    put32(z, (s2 << 16) | s1);

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter method, no interlace
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}
