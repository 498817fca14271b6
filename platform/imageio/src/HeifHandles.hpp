/*
 * Gives six libheif C types a stateless deleter each, so that the std::unique_ptr aliases at the
 * end release them on every exit path and can be moved but not copied.
 */
#pragma once

#include <libheif/heif.h>

#include <memory>

// libheif's objects as image I/O holds them (the media module and the benchmark's peers): each owner
// frees its object the one way libheif allows.
struct HeifContextFree {
    // std::unique_ptr calls its deleter only for a non-null pointer, so an empty owner frees
    // nothing.
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    // Plane pointers obtained from the image point into its memory and dangle after this call.
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifDecodingOptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct HeifEncoderRelease {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct HeifEncodingOptionsFree {
    // Takes only options that libheif allocated itself, not a struct on the stack.
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifImageHandle = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using HeifImage = std::unique_ptr<heif_image, HeifImageRelease>;
using HeifDecodingOptions = std::unique_ptr<heif_decoding_options, HeifDecodingOptionsFree>;
using HeifEncoder = std::unique_ptr<heif_encoder, HeifEncoderRelease>;
using HeifEncodingOptions = std::unique_ptr<heif_encoding_options, HeifEncodingOptionsFree>;
