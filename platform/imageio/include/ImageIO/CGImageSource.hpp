#pragma once

#include "Foundation/NSURL.hpp"
#include "Foundation/PropertyList.hpp"
#include "ImageIO/CGImage.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Option keys (plain constants: worker threads may still read them while the process exits). Options are a
// dictionary from these keys to numbers (boolean, integer or real values);
// a key whose value is of another kind counts as absent.
inline constexpr const char* kCGImageSourceShouldAllowFloat = "kCGImageSourceShouldAllowFloat";
inline constexpr const char* kCGImageSourceCreateThumbnailWithTransform = "kCGImageSourceCreateThumbnailWithTransform";
inline constexpr const char* kCGImageSourceThumbnailMaxPixelSize = "kCGImageSourceThumbnailMaxPixelSize";
inline constexpr const char* kCGImageSourceCreateThumbnailFromImageIfAbsent =
    "kCGImageSourceCreateThumbnailFromImageIfAbsent";
inline constexpr const char* kCGImageSourceCreateThumbnailFromImageAlways =
    "kCGImageSourceCreateThumbnailFromImageAlways";

using CGImageSourceOptions = NSDictionary;

// An image file held in memory, ready to be decoded. Made only for bytes that one of the decoders
// recognises and whose header reads; the pixels are decoded on each thumbnail request, so a source
// whose data is damaged past the header still gives no thumbnail. Immutable and safe to use from
// several threads at once.
class CGImageSource {
public:
    enum class Format { jpeg, heif, other };
    // The file's bytes, held in a reusable buffer (defined by the implementation).
    class Storage;

    // Use the factory functions below.
    CGImageSource(std::unique_ptr<Storage> storage, Format format, std::size_t width, std::size_t height,
                  int orientation);
    ~CGImageSource();
    CGImageSource(const CGImageSource&) = delete;
    CGImageSource& operator=(const CGImageSource&) = delete;

    std::span<const std::uint8_t> bytes() const;
    Format format() const { return format_; }
    // The stored pixel size of the first image, before any orientation transform.
    std::size_t pixelWidth() const { return width_; }
    std::size_t pixelHeight() const { return height_; }
    // The orientation recorded in the file's metadata (1 to 8; 1 when none or invalid).
    int orientation() const { return orientation_; }

private:
    std::unique_ptr<Storage> storage_;
    Format format_;
    std::size_t width_;
    std::size_t height_;
    int orientation_;
};

// The source for the file at `url` (a file URL); null when the file cannot be read or is not a
// raster image the decoders know (JPEG, PNG, WebP, TIFF, GIF; HEIF/AVIF, JPEG XL and JPEG 2000 where
// the installed libraries have them). Document formats (SVG, PDF) and anything only ImageMagick
// reads are refused: they can pull in other files or run interpreters. Images of more than 2^30
// pixels are refused too.
// No options are read today.
std::shared_ptr<CGImageSource> CGImageSourceCreateWithURL(const std::shared_ptr<NSURL>& url,
                                                          const CGImageSourceOptions& options = {});
// The same for bytes already in memory (they are copied).
std::shared_ptr<CGImageSource> CGImageSourceCreateWithData(std::span<const std::uint8_t> bytes,
                                                           const CGImageSourceOptions& options = {});

// Readies on the calling thread what decoding the file at `url` will need. The general decoder (for
// everything but plain JPEG files) starts once per process, loading codec libraries and registering
// types process-wide; started on a worker thread while the process exits, that start can abort the
// process. Code that hands decodes to worker threads therefore calls this first, on its own thread.
// Until the general decoder has started it reads the file's first bytes to see whether the file
// needs it (a missing file does not); afterwards it does nothing. Thread-safe.
void CGImageSourcePrepareForURL(const std::shared_ptr<NSURL>& url);
// Starts the general decoder on the calling thread now, whatever files come later.
void CGImageSourcePrepareAll();

// A thumbnail of image `index` (only 0 exists). Rules:
// - The larger side of the result is the maximum pixel size, rounded down to a whole number, or the
//   image's own larger side when that is smaller or no size is given: images are never enlarged.
//   A maximum below 1 (0, negative, 0.5) or NaN gives no image; +infinity or any huge value means
//   full size.
// - An embedded thumbnail (EXIF's in a JPEG, the thumbnail image of a HEIF/AVIF file) is used only
//   when its larger side is at least the asked size and
//   kCGImageSourceCreateThumbnailFromImageAlways is not set; otherwise the thumbnail is made from
//   the image itself, decoded at a reduced scale where the format allows. So the "if absent" key
//   changes nothing here: the image is always used when no suitable thumbnail is embedded.
// - With kCGImageSourceCreateThumbnailWithTransform true, the orientation from the metadata is
//   applied (sides swapped for the quarter turns); otherwise pixels come as stored. A HEIF/AVIF file's
//   orientation is that of its rotation and mirroring properties when it has any (an EXIF
//   orientation beside them says the same and is not applied again), else its EXIF orientation.
// - With kCGImageSourceShouldAllowFloat true, an image with more than 8 bits per sample also carries
//   its samples as floats (CGImage::floatPixels); the 8-bit pixels are always there.
// Null for a null source, an index other than 0, data that fails to decode (truncated included), or a
// decode that would hold more than 2^28 pixels at once, known from the header before decoding: a result
// that large (a full-size request on a gigantic image), or any source that large in a format decoded
// whole (interlaced PNG, GIF, TIFF, HEIF, JPEG XL, JPEG 2000). JPEG, WebP and other PNGs of up to 2^30
// pixels give thumbnails shrunk while they are read, in memory bounded by the result.
std::shared_ptr<CGImage> CGImageSourceCreateThumbnailAtIndex(const std::shared_ptr<CGImageSource>& source,
                                                             std::size_t index, const CGImageSourceOptions& options);
