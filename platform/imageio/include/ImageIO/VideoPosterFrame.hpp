#pragma once

#include "Foundation/NSURL.hpp"
#include "ImageIO/CGImage.hpp"

#include <cstddef>
#include <memory>

namespace vistello {

// The first frame of the video file at `url`, turned upright by the stream's display rotation and
// shrunk so its larger side is at most `maxPixelSize` (0: full size; never enlarged). Null when the
// file cannot be opened, is not in a camera container (MP4/QuickTime/3GP, Matroska/WebM, AVI: a
// playlist or concatenation list is refused, never followed to the files it names), has no video stream,
// has a frame of more than 2^28 pixels, or yields no frame within the first few hundred packets.
std::shared_ptr<CGImage> videoPosterFrame(const std::shared_ptr<NSURL>& url, std::size_t maxPixelSize);

// Loads, on the calling thread, the video decoders videoPosterFrame needs (see
// CGImageSourcePrepareForURL for why code handing work to worker threads does this first).
void videoPosterFramePrepare();

} // namespace vistello
