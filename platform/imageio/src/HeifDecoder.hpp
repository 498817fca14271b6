#pragma once

#include "Foundation/Result.hpp"
#include "ImageIO/CGImage.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// HEIF and AVIF pictures (phones' HEIC among them) through libheif, in the media module. Orientation
// is applied once: by the file's rotation and mirroring properties when it has any (libheif applies
// those while decoding; an EXIF orientation beside them describes the same turn and is not applied
// again), else by its EXIF orientation.
struct HeifDecoder {
    struct Probe {
        std::size_t width = 0; // as stored, before the orientation
        std::size_t height = 0;
        int orientation = 1; // 1 to 8, as EXIF numbers them
    };

    // The primary image's size and orientation. Fails with ENOTSUP when this system has no decoder for
    // the image's compression, with EBADMSG when libheif cannot read the file's boxes (cut off, damaged).
    static vistello::Result<Probe> probe(std::span<const std::uint8_t> bytes);

    // As VipsRuntime::thumbnail; the file's own thumbnail image is used when its larger side is at
    // least `limit`, unless `always`.
    static vistello::Result<std::shared_ptr<CGImage>> thumbnail(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                                bool transform, bool allowFloat, bool always);

    // The primary image's EXIF block from its TIFF header on; empty when it has none.
    static std::vector<std::uint8_t> exif(std::span<const std::uint8_t> bytes);
};
