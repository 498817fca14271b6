#pragma once

#include "ImageIO/CGImage.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vistello {

// Encodes `image` as a baseline JPEG file (JFIF, sRGB, no metadata). `quality` runs from 0.0 (smallest)
// to 1.0 (highest; also keeps full colour resolution); values outside are clamped. Alpha is dropped
// (premultiplied pixels, so transparent parts come out black). None for an empty image, pixels that
// do not cover width x height at bytesPerRow, or a NaN quality.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const CGImage& image, double quality);

} // namespace vistello
