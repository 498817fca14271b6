#pragma once

#include "FFmpegHandles.hpp"
#include "Foundation/Result.hpp"

#include <cstdint>
#include <memory>
#include <string>

// A video file opened for libavformat the one way the media module opens one: from an open descriptor
// through our own reads (no protocol is ever opened, so nothing the file names is reached: no other
// file, no address), and only when its container is one a camera or phone writes (MP4/QuickTime/3GP,
// Matroska/WebM, AVI). Playlists and concatenation lists, which are text files naming others, are
// refused with a reason, as is every other format. Compiled into the media module.
class VideoInput {
public:
    enum class Refusal { none, notAVideoFile, notOpened };

    // Opens the regular file at `path` (Refusal::notOpened when it cannot be opened or read).
    static vistello::Result<std::unique_ptr<VideoInput>> openPath(const std::string& path, Refusal* why = nullptr);
    // Reads `fd` (an open regular file) with positioned reads; its offset is left alone and it stays open.
    static vistello::Result<std::unique_ptr<VideoInput>> openDescriptor(int fd, const std::string& path,
                                                                        Refusal* why = nullptr);

    AVFormatContext* get() const { return format_.get(); }
    AVFormatContext* operator->() const { return format_.get(); }

    VideoInput(const VideoInput&) = delete;
    VideoInput& operator=(const VideoInput&) = delete;
    ~VideoInput();

    // What the I/O callbacks read from (public for them; nothing else touches it).
    struct Reader {
        int fd;
        std::int64_t size;
        std::int64_t position = 0;
    };

private:
    VideoInput() = default;

    // The file opened by openPath (the module is built without the foundation library's descriptor type).
    struct OwnedFile {
        int fd = -1;
        OwnedFile() = default;
        OwnedFile(const OwnedFile&) = delete;
        OwnedFile& operator=(const OwnedFile&) = delete;
        ~OwnedFile();
    };

    OwnedFile owned_;
    Reader reader_{-1, 0};
    AVIOContextHandle io_;
    AVFormatInput format_; // closed before the I/O context it reads through (declared after it)
};
