#pragma once

#include "Foundation/Result.hpp"
#include "ImageIO/CGImageSource.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// A source over bytes that the caller keeps alive and unchanged for the source's whole life, seen in
// place rather than copied: for a probe that is done with the source before it returns. Null as
// CGImageSourceCreateWithData answers null.
std::shared_ptr<CGImageSource> CGImageSourceViewingData(std::span<const std::uint8_t> bytes);

// A thumbnail of the source (orientation applied, larger side at most `maxSide`) from a decode that also proves the
// image data whole, as MediaProperties checks it: for a JPEG every scan decoded to its end, and data enough for the
// pixels its header promises; other formats are decoded through all of their data, as any thumbnail is. The error
// says what is damaged.
vistello::Result<std::shared_ptr<CGImage>> CGImageSourceCheckedThumbnail(const std::shared_ptr<CGImageSource>& source,
                                                                         std::size_t maxSide);
