#pragma once

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <string>

// libjpeg, wrapped once for image I/O (its decoder and encoder, and the benchmark's direct-decode peer).
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Here it longjmps back into
// the phase that is running: every function that calls into libjpeg starts with
// VISTELLO_JPEG_PHASE(handle, value), which makes that function return `value` when libjpeg fails in it.
// A longjmp skips destructors, so a phase holds no object with a non-trivial destructor: whatever it
// uses is owned by the handle or by its caller. Warnings are never printed; a premature end of data is
// recorded (JPEGErrorTrap::truncated) so that a cut-off file can fail instead of coming back half grey.

struct JPEGErrorTrap {
    jpeg_error_mgr pub; // first member: libjpeg holds a pointer to it, and the trap is found from it
    std::jmp_buf jump;
    bool truncated;
    bool failed; // libjpeg gave up; pub.msg_code says why

    static JPEGErrorTrap& of(j_common_ptr cinfo) { return *reinterpret_cast<JPEGErrorTrap*>(cinfo->err); }

    // Makes libjpeg fail with `code`, as its own checks do (for limits of our own inside its callbacks).
    [[noreturn]] static void raise(j_common_ptr cinfo, int code)
    {
        cinfo->err->msg_code = code;
        onError(cinfo);
    }

    [[noreturn]] static void onError(j_common_ptr cinfo)
    {
        of(cinfo).failed = true;
        std::longjmp(of(cinfo).jump, 1);
    }
    static void onMessage(j_common_ptr cinfo, int level)
    {
        // Both of libjpeg's "premature end" warnings: the file ends, or a marker comes, before the
        // entropy-coded data does (a file cut short with an end marker put back).
        if (level == -1 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
            of(cinfo).truncated = true;
        }
    }
};

#define VISTELLO_JPEG_PHASE(handle, valueOnFailure)                                                                    \
    if (setjmp((handle).trap().jump) != 0) {                                                                           \
        return valueOnFailure;                                                                                         \
    }

// One libjpeg compressor or decompressor and its error trap. The C object is made by create(), which
// must run inside a phase (it allocates, and can fail), and is destroyed with the handle. Neither
// copied nor moved: libjpeg keeps pointers into it.
template <class Struct> class JPEGHandle {
public:
    JPEGHandle()
    {
        // Set before creation: jpeg_create_* keeps `err` (and client_data) and clears the rest.
        cinfo_.err = jpeg_std_error(&trap_.pub);
        trap_.pub.error_exit = JPEGErrorTrap::onError;
        trap_.pub.emit_message = JPEGErrorTrap::onMessage;
    }
    JPEGHandle(const JPEGHandle&) = delete;
    JPEGHandle& operator=(const JPEGHandle&) = delete;
    // Safe also when create() never ran or failed part-way: libjpeg frees only what its memory manager
    // holds, and a cleared struct holds nothing.
    ~JPEGHandle() { jpeg_destroy(reinterpret_cast<j_common_ptr>(&cinfo_)); }

    void create()
    {
        if constexpr (requires(Struct s) { s.output_scanline; }) {
            jpeg_create_decompress(&cinfo_);
        } else {
            jpeg_create_compress(&cinfo_);
        }
    }

    Struct& cinfo() { return cinfo_; }
    JPEGErrorTrap& trap() { return trap_; }

    // libjpeg's own words for the error that ended the last phase ("Not a JPEG file: starts with 0x89
    // 0x50"); empty when libjpeg did not fail. Call it outside a phase.
    std::string failureMessage()
    {
        if (!trap_.failed) {
            return {};
        }
        char text[JMSG_LENGTH_MAX] = {};
        (*trap_.pub.format_message)(reinterpret_cast<j_common_ptr>(&cinfo_), text);
        return text;
    }

private:
    Struct cinfo_{};
    JPEGErrorTrap trap_{};
};

using JPEGDecompression = JPEGHandle<jpeg_decompress_struct>;
using JPEGCompression = JPEGHandle<jpeg_compress_struct>;
