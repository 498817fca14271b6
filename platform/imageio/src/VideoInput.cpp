/*
 * Opens a video file for libavformat and feeds it through two callbacks that read a descriptor by
 * position. openPath opens the file and passes the descriptor to openDescriptor, which checks for
 * a regular file, builds the I/O context, probes the content, compares the container's name with
 * kVideoFormats and only then opens the demuxer. Both callbacks work on one Reader inside the
 * VideoInput, and the I/O context keeps its address, so the object has to stay where it was
 * allocated.
 */
#include "VideoInput.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/log.h>

using vistello::Error;
using vistello::Result;
}

namespace {

// libavformat's names of the containers a camera or phone writes (a demuxer matches when one of its
// comma-separated names is here).
constexpr const char* kVideoFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi";

// Reads at the Reader's own position, so the descriptor's offset never moves. A short read is
// passed on as it is, but the end has to be AVERROR_EOF: libavformat does not take 0 as the end of
// the file.
int readPacket(void* opaque, std::uint8_t* buffer, int length)
{
    auto* r = static_cast<VideoInput::Reader*>(opaque);
    while (true) {
        const ssize_t n = ::pread(r->fd, buffer, static_cast<std::size_t>(length), r->position);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return AVERROR(EIO);
        }
        if (n == 0) {
            return AVERROR_EOF;
        }
        r->position += n;
        return static_cast<int>(n);
    }
}

// Moves only the stored position. With a size of 1000, SEEK_END and -100 give 900; a position past
// the end is accepted, and a negative one is refused with the old position kept.
std::int64_t seekTo(void* opaque, std::int64_t offset, int whence)
{
    auto* r = static_cast<VideoInput::Reader*>(opaque);
    // AVSEEK_FORCE is a flag that may be added to whence, so it is masked out before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return r->size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += r->position;
        break;
    case SEEK_END:
        offset += r->size;
        break;
    default:
        return -1;
    }
    if (offset < 0) {
        return -1;
    }
    r->position = offset;
    return offset;
}

// Chooses only the wording of a refusal that openDescriptor has already decided on. The comma
// keeps a longer name that merely starts with "hls" from matching.
bool namesOtherFiles(std::string_view format)
{
    for (const std::string_view list : {"hls", "concat", "ffconcat", "image2", "dash", "webm_dash_manifest"}) {
        if (format == list || format.starts_with(std::string(list) + ",")) {
            return true;
        }
    }
    return false;
}

// FFmpeg's words for `code`; a negated errno value keeps its errno.
Error ffmpegFailure(int code, const char* operation, const std::string& path)
{
    // AVERROR(EIO) is -EIO and turns back into EIO here. FFmpeg's own codes, such as
    // AVERROR_INVALIDDATA, lie far below -4096 and get their text from av_strerror.
    if (code < 0 && code > -4096) {
        return Error::fromErrno(-code, operation, path);
    }
    char words[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, words, sizeof words);
    return Error::fromMessage(operation, words, path);
}

} // namespace

// Members go in reverse order of declaration: the demuxer, then the I/O context, then the
// descriptor, so nothing outlives what it reads through.
VideoInput::~VideoInput() = default;

VideoInput::OwnedFile::~OwnedFile()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

Result<std::unique_ptr<VideoInput>> VideoInput::openPath(const std::string& path, Refusal* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why) {
            *why = Refusal::notOpened;
        }
        return Error::fromErrno(errno, "opening", path);
    }
    auto input = openDescriptor(fd, path, why);
    if (!input) {
        ::close(fd);
        return input;
    }
    // Ownership passes only on success. Until then owned_ holds -1, so a failed open closes the
    // descriptor once, in the branch above.
    input.value()->owned_.fd = fd;
    return input;
}

Result<std::unique_ptr<VideoInput>> VideoInput::openDescriptor(int fd, const std::string& path, Refusal* why)
{
    constexpr const char* kOpening = "opening";
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    // Sets the reason and returns the error together. On success `why` is not written, so its
    // value means something only after a failure.
    const auto refuse = [&](Refusal refusal, Error error) {
        if (why) {
            *why = refusal;
        }
        return error;
    };
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return refuse(Refusal::notOpened, Error::fromErrno(fd < 0 ? EBADF : errno, kOpening, path));
    }
    if (!S_ISREG(st.st_mode)) {
        return refuse(Refusal::notOpened, Error::fromMessage(kOpening, "not a regular file", path));
    }
    std::unique_ptr<VideoInput> input(new VideoInput());
    input->reader_ = Reader{fd, static_cast<std::int64_t>(st.st_size)};
    constexpr int kBuffer = 65536;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (!buffer) {
        return refuse(Refusal::notOpened, Error::fromErrno(ENOMEM, kOpening, path));
    }
    // Once this succeeds the buffer belongs to the context, which may replace it with another;
    // only on failure is it still ours to free.
    input->io_.reset(avio_alloc_context(buffer, kBuffer, 0, &input->reader_, readPacket, nullptr, seekTo));
    if (!input->io_) {
        av_free(buffer);
        return refuse(Refusal::notOpened, Error::fromErrno(ENOMEM, kOpening, path));
    }
    // Found by content first, so that a format left out can be named.
    const AVInputFormat* format = nullptr;
    // Probing leaves the context rewound to the start, so avformat_open_input below reads the file
    // from its first byte.
    if (const int score = av_probe_input_buffer2(input->io_.get(), &format, nullptr, nullptr, 0, 0);
        score < 0 || !format) {
        return refuse(Refusal::notAVideoFile, ffmpegFailure(score < 0 ? score : AVERROR_INVALIDDATA, kOpening, path));
    }
    if (av_match_list(format->name, kVideoFormats, ',') <= 0) {
        const std::string name = format->name;
        return refuse(Refusal::notAVideoFile,
                      Error::fromMessage(kOpening,
                                         namesOtherFiles(name)
                                             ? "a playlist or list of other files (" + name + "), which is not opened"
                                             : "the container format " + name + " is not a video file format read here",
                                         path));
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        return refuse(Refusal::notOpened, Error::fromErrno(ENOMEM, kOpening, path));
    }
    raw->pb = input->io_.get();
    // Tells libavformat that the I/O context is ours, so closing the demuxer leaves it for io_ to
    // release.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kVideoFormats, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0); // whatever the file names is not opened
    const int opened = avformat_open_input(&raw, nullptr, format, &options);
    av_dict_free(&options);
    if (opened < 0) { // avformat_open_input frees the context on failure
        return refuse(Refusal::notAVideoFile, ffmpegFailure(opened, kOpening, path));
    }
    input->format_.reset(raw);
    return input;
}
