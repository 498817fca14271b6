// The media module's one exported symbol.
#include "MediaModule.hpp"

namespace {

// Filled by position, so the entries must follow the order in which MediaModule declares its
// members. Static storage keeps the returned pointer valid while the module stays loaded.
const MediaModule kTable{
    MediaModule::kVersion,   &VipsRuntime::start,       &VipsRuntime::isStarted,     &VipsRuntime::probe,
    &VipsRuntime::thumbnail, &HeifDecoder::probe,       &HeifDecoder::thumbnail,     &HeifDecoder::exif,
    &videoPosterFrameAtPath, &mediaModuleOtherMetadata, &mediaModuleVideoProperties,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const MediaModule* fotavia_media_module()
{
    return &kTable;
}
