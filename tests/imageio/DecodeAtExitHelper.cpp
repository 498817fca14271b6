// A program that exits while image decodes run on the global queue, as a host does when the user
// quits with thumbnails still loading. Used by DecodeAtExitTests.
//
//   imageio_decode_at_exit_helper FILE DELAY_US
//   imageio_decode_at_exit_helper FILE --module-check
//
// Readies the decoders for FILE on the main thread (as the image request engine does), keeps four decodes
// running on the global queue (each posts the next when it ends, so there are always decodes running and
// queued), sleeps DELAY_US microseconds and returns from main.
// With --module-check it makes one thumbnail of FILE and exits 10 when that loaded the media module
// (libvips, FFmpeg), 11 when it did not.
#include "Foundation/Dispatch.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "MediaModule.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

using vistello::DispatchQueue;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: imageio_decode_at_exit_helper FILE DELAY_US\n";
        return 2;
    }
    const std::string file = argv[1];
    if (std::string(argv[2]) == "--module-check") {
        auto source = CGImageSourceCreateWithURL(NSURL::fileURLWithPath(file));
        if (!CGImageSourceCreateThumbnailAtIndex(source, 0,
                                                 {{kCGImageSourceThumbnailMaxPixelSize, std::int64_t{32}}})) {
            return 3;
        }
        return MediaModule::loaded() ? 10 : 11;
    }
    const long delay = std::strtol(argv[2], nullptr, 10);
    CGImageSourcePrepareForURL(NSURL::fileURLWithPath(file));
    struct Decode {
        std::string file;
        void operator()() const
        {
            const CGImageSourceOptions options{{kCGImageSourceThumbnailMaxPixelSize, std::int64_t{64}},
                                               {kCGImageSourceCreateThumbnailWithTransform, true}};
            auto source = CGImageSourceCreateWithURL(NSURL::fileURLWithPath(file));
            if (!source || !CGImageSourceCreateThumbnailAtIndex(source, 0, options)) {
                std::cerr << "cannot decode " << file << "\n";
                std::_Exit(3);
            }
            DispatchQueue::global().async(Decode{file});
        }
    };
    for (int i = 0; i < 4; ++i) {
        DispatchQueue::global().async(Decode{file});
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    return 0;
}
