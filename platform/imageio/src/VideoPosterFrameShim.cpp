/*
 * Forwards poster frame requests for file URLs to the media module and turns each failure into a
 * reported error and a null image.
 */
#include "ImageIO/VideoPosterFrame.hpp"
#include "MediaModule.hpp"

using vistello::Error;
using vistello::noteFailure;
using vistello::valueOrReport;
using vistello::videoPosterFrame;
using vistello::videoPosterFramePrepare;

std::shared_ptr<CGImage> vistello::videoPosterFrame(const std::shared_ptr<NSURL>& url, std::size_t maxPixelSize)
{
    if (!url || !url->isFileURL()) {
        noteFailure(Error::fromMessage("decoding the first frame", "not a file URL"));
        return nullptr;
    }
    const MediaModule* module = MediaModule::get();
    // Without the module an Error takes the frame's place, so both cases leave through
    // valueOrReport.
    auto frame = module ? module->videoPosterFrame(url->path(), maxPixelSize)
                        : MediaModule::missing("decoding the first frame of").within("reading " + url->path());
    return valueOrReport(std::move(frame), nullptr);
}

void vistello::videoPosterFramePrepare()
{
    MediaModule::get();
}
