#pragma once

#include "ImageIO/CGImage.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vistello {

// Encodes `image` as a compressed PNG file: 8-bit RGB when every pixel is opaque, else 8-bit RGBA with
// the colours un-premultiplied. None for an empty image, pixels that do not cover width x height at
// bytesPerRow, or a size PNG cannot hold.
std::optional<std::vector<std::uint8_t>> encodePNG(const CGImage& image);

} // namespace vistello
