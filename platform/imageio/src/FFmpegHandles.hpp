#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <memory>

// FFmpeg's objects, each released the one way FFmpeg asks for, in one place for the media module (its
// video properties and poster frames). Each owner adopts the pointer it is given.

namespace ffmpeg_handles {
struct CloseInput {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct FreeCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreeScaler {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FreeDictionary {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
// A custom I/O context owns the buffer FFmpeg may have replaced meanwhile, so it is freed from there.
struct FreeIo {
    void operator()(AVIOContext* io) const
    {
        if (io) {
            av_freep(&io->buffer);
        }
        avio_context_free(&io);
    }
};
} // namespace ffmpeg_handles

// An opened input (after a successful avformat_open_input, which frees the context itself on failure).
using AVFormatInput = std::unique_ptr<AVFormatContext, ffmpeg_handles::CloseInput>;
using AVCodecContextHandle = std::unique_ptr<AVCodecContext, ffmpeg_handles::FreeCodec>;
using AVPacketHandle = std::unique_ptr<AVPacket, ffmpeg_handles::FreePacket>;
using AVFrameHandle = std::unique_ptr<AVFrame, ffmpeg_handles::FreeFrame>;
using SwsContextHandle = std::unique_ptr<SwsContext, ffmpeg_handles::FreeScaler>;
using AVDictionaryHandle = std::unique_ptr<AVDictionary, ffmpeg_handles::FreeDictionary>;
using AVIOContextHandle = std::unique_ptr<AVIOContext, ffmpeg_handles::FreeIo>;
