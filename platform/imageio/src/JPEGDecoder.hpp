#pragma once

#include "DecodeBufferPool.hpp"
#include "Foundation/Result.hpp"
#include "ImageLimits.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// JPEG decoding with libjpeg-turbo, straight into 4-byte pixels laid out as CGImage wants them
// (0xAARRGGBB words, alpha 255), with DCT-domain scaling so a thumbnail decodes only what it needs.
// Any bytes are safe: corrupt or truncated data fails with libjpeg's words or ours, and memory and scan
// counts are bounded.
struct JPEGDecoder {
    struct Header {
        std::size_t width = 0;
        std::size_t height = 0;
        // False for colour models the direct path does not convert (CMYK, YCCK).
        bool directlyDecodable = false;
    };

    struct Decoded {
        DecodeBufferPool::Lease buffer;
        std::size_t width = 0;
        std::size_t height = 0;
        std::size_t stride = 0;
    };

    static vistello::Result<Header> readHeader(std::span<const std::uint8_t> jpeg);

    // The smallest scale (in eighths, 1 to 8) at which the image's larger side is still at least `limit`.
    static unsigned scaleFor(std::size_t width, std::size_t height, std::size_t limit);

    // Which scans of a progressive file a decode reads.
    enum class Scans {
        // At reduced scales, only the first scans that carry the coefficients the scaled inverse DCT
        // needs (to within a bit or two); the rest of the file is only checked to be whole.
        asNeeded,
        // Every scan (the reference the early result is measured against).
        all,
    };

    // Decodes at scale scaleEighths/8 into a pooled buffer. Baseline files are read whole either way.
    static vistello::Result<Decoded> decode(std::span<const std::uint8_t> jpeg, unsigned scaleEighths,
                                            Scans scans = Scans::asNeeded);

    // Whether the image's data is whole: every scan decodes to its end (no "premature end"), and the
    // data is large enough for the pixels the header promises. Decodes at 1/8 scale into one reused row,
    // so it costs little more than reading the entropy-coded data once.
    static vistello::Result<void> verify(std::span<const std::uint8_t> jpeg);
    // Decodes every scan at scale scaleEighths/8 with the checks verify makes (no premature end, data enough
    // for the promised pixels): a check that also gives the picture, for one decode where both are needed.
    static vistello::Result<Decoded> decodeVerified(std::span<const std::uint8_t> jpeg, unsigned scaleEighths);

private:
    static vistello::Result<Decoded> decodeAt(std::span<const std::uint8_t> jpeg, unsigned scaleEighths,
                                              bool earlyScans, bool verified, const char* operation);

public:
    // Largest number of pixels a decode may produce.
    static constexpr std::size_t kMaxPixels = kMaxDecodedPixels;
};
