#pragma once

#include "Foundation/NSURL.hpp"
#include "ImageIO/CGImage.hpp"

#include <cstddef>
#include <memory>

// The first frame of the video file at `url`, turned upright by the stream's display rotation and
// shrunk so its larger side is at most `maxPixelSize` (0: full size; never enlarged). Null when the
// file cannot be opened, has no video stream, or yields no frame within the first few hundred packets.
std::shared_ptr<CGImage> videoPosterFrame(const std::shared_ptr<NSURL>& url, std::size_t maxPixelSize);

// Loads, on the calling thread, the video decoders videoPosterFrame needs (see
// CGImageSourcePrepareForURL for why code handing work to worker threads does this first).
void videoPosterFramePrepare();
