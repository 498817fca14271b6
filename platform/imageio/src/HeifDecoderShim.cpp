// HeifDecoder as the rest of image I/O sees it: calls into the media module (MediaModule.hpp),
// loading it on first use.
#include "HeifDecoder.hpp"
#include "MediaModule.hpp"

using vistello::Result;

Result<HeifDecoder::Probe> HeifDecoder::probe(std::span<const std::uint8_t> bytes)
{
    const MediaModule* module = MediaModule::get();
    return module ? module->heifProbe(bytes) : MediaModule::missing("reading the image header");
}

Result<std::shared_ptr<CGImage>> HeifDecoder::thumbnail(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                        bool transform, bool allowFloat, bool always)
{
    const MediaModule* module = MediaModule::get();
    return module ? module->heifThumbnail(bytes, limit, transform, allowFloat, always)
                  : MediaModule::missing("decoding the image");
}

std::vector<std::uint8_t> HeifDecoder::exif(std::span<const std::uint8_t> bytes)
{
    const MediaModule* module = MediaModule::get();
    return module ? module->heifExif(bytes) : std::vector<std::uint8_t>{};
}
