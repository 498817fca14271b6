// libFuzzer entry on the image-source path: any bytes must give a source or none, and a thumbnail or
// none, without crashing, leaking or reading out of bounds.
#include "ExifReader.hpp"
#include "ImageIO/CGImageSource.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    (void)ExifReader::readJPEG(bytes);
    auto source = CGImageSourceCreateWithData(bytes);
    if (!source) {
        return 0;
    }
    const CGImageSourceOptions small{{kCGImageSourceShouldAllowFloat, true},
                                     {kCGImageSourceCreateThumbnailWithTransform, true},
                                     {kCGImageSourceThumbnailMaxPixelSize, 48}};
    (void)CGImageSourceCreateThumbnailAtIndex(source, 0, small);
    const CGImageSourceOptions fromImage{{kCGImageSourceCreateThumbnailFromImageAlways, true},
                                         {kCGImageSourceThumbnailMaxPixelSize, 17.5}};
    (void)CGImageSourceCreateThumbnailAtIndex(source, 0, fromImage);
    // Full size only for modest claims, so one input cannot stall a run on a huge decode.
    if (source->pixelWidth() * source->pixelHeight() <= 1u << 20) {
        (void)CGImageSourceCreateThumbnailAtIndex(source, 0, {{kCGImageSourceCreateThumbnailWithTransform, true}});
    }
    return 0;
}
