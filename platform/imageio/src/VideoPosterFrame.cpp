/*
 * Makes a still image from the first frame that decodes in a video file. The path goes through
 * VideoInput, the best video stream is picked, and packets are fed to its decoder until a frame
 * comes out; swscale then shrinks and converts that frame in one step, and PixelOps turns it
 * upright if the stream asks for it. Sizes are checked before the decoder is opened and again
 * before the output is allocated. Each failure returns an Error that names the path, and the
 * handles release whatever was built so far.
 */
#include "FFmpegHandles.hpp"
#include "ImageLimits.hpp"
#include "MediaModule.hpp"
#include "PixelOps.hpp"
#include "VideoInput.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>

using vistello::Error;
using vistello::Result;
}

namespace {

constexpr int kMaxPackets = 512; // a file whose first frame is not within this many packets gives none
constexpr std::size_t kMaxPixels = kMaxDecodedPixels;
// Either way a pixel read as a native 32-bit word is 0xAARRGGBB: the bytes lie as B, G, R, A on a
// little-endian machine and as A, R, G, B on a big-endian one.
constexpr AVPixelFormat kNativeBGRA = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

// EXIF-style orientation for the stream's display matrix (rotation counter-clockwise, in degrees).
int orientationOf(const AVStream* stream)
{
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers, 36 bytes; with less than that the rotation cannot be
    // read, and the frame is left as it is.
    if (!matrix || size < 9 * sizeof(std::int32_t)) {
        return 1;
    }
    const double degrees = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    // A matrix that cannot be inverted into an angle gives NaN, which has no meaningful rounding.
    if (std::isnan(degrees)) {
        return 1;
    }
    // Rounds to the nearest quarter turn, then brings it into 0 to 3, as % keeps the sign in C++.
    // For -90 degrees, quarter is -1, which becomes 3 and so orientation 6, a clockwise turn; 90
    // gives 1 and so 8.
    const long quarter = std::lround(degrees / 90.0);
    switch (((quarter % 4) + 4) % 4) {
    case 1:
        return 8;
    case 2:
        return 3;
    case 3:
        return 6;
    default:
        return 1;
    }
}

// FFmpeg's words for `code` (an AVERROR value), as the failure of `operation` on `path`; a negated
// errno value keeps its errno.
Error ffmpegFailure(int code, const char* operation, const std::string& path)
{
    if (code < 0 && code > -4096) { // AVERROR(e) is -e for the system's errno values
        return Error::fromErrno(-code, operation, path);
    }
    char words[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, words, sizeof words);
    return Error::fromMessage(operation, words, path);
}

} // namespace

// Built into the media module (see MediaModule.hpp); videoPosterFrame() reaches it from there.
Result<std::shared_ptr<CGImage>> videoPosterFrameAtPath(const std::string& path, std::size_t maxPixelSize)
{
    constexpr const char* kDecoding = "decoding the first frame of";
    VISTELLO_ASSIGN_OR_RETURN(const auto input, VideoInput::openPath(path));
    AVFormatContext* const format = input->get();
    // Some containers say little in their headers, so this reads ahead to fill in the stream
    // parameters that the size check and the decoder use. The packets it reads are kept and still
    // come out of av_read_frame.
    if (const int code = avformat_find_stream_info(format, nullptr); code < 0) {
        return ffmpegFailure(code, "reading the streams of", path);
    }
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        return Error::fromMessage(kDecoding,
                                  index == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video stream"
                                                                     : "the file has no video stream",
                                  path);
    }
    // Borrowed from the demuxer, as is `format`: `input` has to live until the orientation is read
    // near the end.
    const AVStream* stream = format->streams[index];
    // The frame is decoded whole before it is scaled, so its size is checked first (the header's here,
    // and the decoder refuses frames larger than that).
    const auto streamPixels =
        static_cast<std::uint64_t>(std::max(stream->codecpar->width, 0)) * std::max(stream->codecpar->height, 0);
    // The product is formed in 64 bits, and a negative side counts as 0. An unknown size therefore
    // passes here and is left to max_pixels below.
    if (streamPixels > kMaxPixels) {
        return Error::fromMessage(kDecoding, "the frame would have more than 2^28 pixels", path);
    }
    const AVCodecContextHandle decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        return Error::fromErrno(ENOMEM, kDecoding, path);
    }
    if (const int code = avcodec_parameters_to_context(decoder.get(), stream->codecpar); code < 0) {
        return ffmpegFailure(code, kDecoding, path);
    }
    // These have to be set before avcodec_open2. With several frame threads a decoder holds frames
    // back until more packets arrive; one thread avoids that delay.
    decoder->thread_count = 1;
    decoder->max_pixels = static_cast<std::int64_t>(kMaxPixels);
    if (const int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0) {
        return ffmpegFailure(code, kDecoding, path);
    }
    const AVPacketHandle packet(av_packet_alloc());
    const AVFrameHandle frame(av_frame_alloc());
    if (!packet || !frame) {
        return Error::fromErrno(ENOMEM, kDecoding, path);
    }
    bool got = false;
    bool flushed = false;
    // Ends at the first frame, after the drain or at the packet limit. Packets of other streams
    // count too, so a long run of audio uses up the same 512.
    for (int n = 0; n < kMaxPackets && !got && !flushed; ++n) {
        if (av_read_frame(format, packet.get()) < 0) {
            avcodec_send_packet(decoder.get(), nullptr); // end of file: drain what the decoder holds
            flushed = true;
        } else {
            const bool ours = packet->stream_index == index;
            const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            // The decoder holds its own reference to what it was sent, so the packet can be
            // released at once and reused for the next read.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                continue; // a damaged packet; later ones may decode
            }
        }
        // Failure here usually means that the decoder needs more input, so the loop simply goes
        // on. After the drain this is the last chance for a frame that was held back.
        got = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
    }
    if (!got || frame->width <= 0 || frame->height <= 0) {
        return Error::fromMessage(kDecoding, "no frame decodes within the first 512 packets", path);
    }
    // From here on the size is the decoded frame's own, which may differ from the one in the
    // header.
    const auto width = static_cast<std::size_t>(frame->width);
    const auto height = static_cast<std::size_t>(frame->height);
    std::size_t targetW = width;
    std::size_t targetH = height;
    // A limit of 0 keeps the full size. With a limit of 480, a 1920 x 1080 frame becomes 480 x
    // 270.
    if (maxPixelSize > 0) {
        PixelOps::fit(width, height, maxPixelSize, targetW, targetH);
    }
    if (targetW * targetH > kMaxPixels) {
        return Error::fromMessage(kDecoding, "the frame would have more than 2^28 pixels", path);
    }
    const SwsContextHandle scaler(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                 static_cast<int>(targetW), static_cast<int>(targetH), kNativeBGRA,
                                                 SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        return Error::fromMessage(kDecoding, "the frame's pixel format cannot be converted", path);
    }
    std::vector<std::uint8_t> pixels(targetW * targetH * 4);
    // Packed BGRA has a single plane, but swscale takes four entries, so the others are null. The
    // pixel check above also keeps the row length within an int: even 2^28 pixels in one row are
    // 2^30 bytes.
    std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(targetW * 4), 0, 0, 0};
    // swscale returns the number of rows it wrote; anything but the full height would leave part
    // of the image unfilled.
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) !=
        static_cast<int>(targetH)) {
        return Error::fromMessage(kDecoding, "the frame could not be scaled", path);
    }
    // Turning comes after scaling, so fewer pixels are moved. The limit applies to the larger
    // side, so it still holds when 480 x 270 turns into 270 x 480.
    const int orientation = orientationOf(stream);
    if (orientation == 1) {
        return std::make_shared<CGImage>(targetW, targetH, targetW * 4, std::move(pixels));
    }
    std::size_t outW = 0;
    std::size_t outH = 0;
    auto turned = PixelOps::orient(pixels.data(), targetW, targetH, targetW * 4, orientation, outW, outH);
    return std::make_shared<CGImage>(outW, outH, outW * 4, std::move(turned));
}
