#pragma once

#include <cstddef>

// One limit for every decoder, checked from the header before any pixel is decoded: no image held in
// memory at once (a JPEG at the scale it is decoded at, a PNG or GIF whose decoder needs all of it, a
// video frame, a full-size request) may have more pixels than this. Larger sources still give
// thumbnails where the decoder can shrink while it reads (JPEG, non-interlaced PNG, WebP).
inline constexpr std::size_t kMaxDecodedPixels = std::size_t{1} << 28;
