// The media probe lives in the media module with the rest of the libvips and FFmpeg code (see
// ImageIO's MediaModule.hpp), so the photo store does not link those libraries; these forward to it.
#include "MediaModule.hpp"
#include "MediaProbe.hpp"

namespace {

const MediaModule* module()
{
    const MediaModule* found = MediaModule::get();
    return found && found->probeMedia && found->subtypesFor ? found : nullptr;
}

}  // namespace

std::variant<MediaInfo, std::string> probeMedia(const std::string& path)
{
    const MediaModule* found = module();
    if (!found) {
        return path + ": the picture and video decoders cannot be loaded";
    }
    return reinterpret_cast<std::variant<MediaInfo, std::string> (*)(const std::string&)>(found->probeMedia)(path);
}

PHAssetMediaSubtype subtypesFor(const std::string& fileName, const MediaInfo& info)
{
    const MediaModule* found = module();
    if (!found) {
        return PHAssetMediaSubtype::none;
    }
    return reinterpret_cast<PHAssetMediaSubtype (*)(const std::string&, const MediaInfo&)>(found->subtypesFor)(
        fileName, info);
}
