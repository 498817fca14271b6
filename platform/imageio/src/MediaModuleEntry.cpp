// The media module's one exported symbol.
#include "MediaModule.hpp"

#include <string>
#include <variant>

#ifdef FOTAVIA_MEDIA_MODULE_WITH_PROBE
#include "MediaProbe.hpp"
#endif

namespace {


const MediaModule kTable{
    MediaModule::kVersion,
    &VipsRuntime::start,
    &VipsRuntime::isStarted,
    &VipsRuntime::probe,
    &VipsRuntime::thumbnail,
    &videoPosterFrameAtPath,
#ifdef FOTAVIA_MEDIA_MODULE_WITH_PROBE
    reinterpret_cast<void (*)()>(&probeMedia),
    reinterpret_cast<void (*)()>(&subtypesFor),
#else
    nullptr,
    nullptr,
#endif
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const MediaModule* fotavia_media_module()
{
    return &kTable;
}
