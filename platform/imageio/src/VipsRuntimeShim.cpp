// VipsRuntime as the rest of image I/O sees it: calls into the media module (MediaModule.hpp),
// loading it on first use. Without the module only our own JPEG decoding works.
#include "MediaModule.hpp"
#include "VipsRuntime.hpp"

using vistello::Result;

bool VipsRuntime::start()
{
    const MediaModule* module = MediaModule::get();
    return module && module->vipsStart();
}

bool VipsRuntime::isStarted()
{
    const MediaModule* module = MediaModule::loaded();
    return module && module->vipsIsStarted();
}

Result<VipsRuntime::Probe> VipsRuntime::probe(std::span<const std::uint8_t> bytes)
{
    const MediaModule* module = MediaModule::get();
    return module ? module->vipsProbe(bytes) : MediaModule::missing("reading the image header");
}

Result<std::shared_ptr<CGImage>> VipsRuntime::thumbnail(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                        bool transform, bool allowFloat)
{
    const MediaModule* module = MediaModule::get();
    return module ? module->vipsThumbnail(bytes, limit, transform, allowFloat)
                  : MediaModule::missing("decoding the image");
}
