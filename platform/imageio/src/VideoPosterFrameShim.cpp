#include "ImageIO/VideoPosterFrame.hpp"
#include "MediaModule.hpp"

std::shared_ptr<CGImage> videoPosterFrame(const std::shared_ptr<NSURL>& url, std::size_t maxPixelSize)
{
    if (!url || !url->isFileURL()) {
        return nullptr;
    }
    const MediaModule* module = MediaModule::get();
    return module ? module->videoPosterFrame(url->path(), maxPixelSize) : nullptr;
}

void videoPosterFramePrepare()
{
    MediaModule::get();
}
