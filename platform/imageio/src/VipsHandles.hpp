#pragma once

#include <vips/vips.h>

#include <memory>
#include <utility>

// libvips' objects as image I/O holds them, in one place (the media module and the benchmark's peer).
// libvips itself is started only through VipsRuntime::start, which also sets the process's loader policy.

// One reference to a VipsImage. It adopts the reference it is given (what libvips' constructors and
// operations hand out); out() gives an operation the place to put a new one.
class VipsImageRef {
public:
    VipsImageRef() = default;
    explicit VipsImageRef(VipsImage* image) : image_(image) {}
    VipsImageRef(const VipsImageRef&) = delete;
    VipsImageRef& operator=(const VipsImageRef&) = delete;
    VipsImageRef(VipsImageRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    VipsImageRef& operator=(VipsImageRef&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.image_, nullptr));
        }
        return *this;
    }
    ~VipsImageRef() { reset(nullptr); }

    VipsImage* get() const { return image_; }
    VipsImage** out()
    {
        reset(nullptr);
        return &image_;
    }
    explicit operator bool() const { return image_ != nullptr; }

private:
    void reset(VipsImage* image)
    {
        if (image_) {
            g_object_unref(image_);
        }
        image_ = image;
    }
    VipsImage* image_ = nullptr;
};

// A VipsRegion (a window onto an image that computes its pixels on demand), adopted like the image.
struct GObjectUnref {
    void operator()(VipsRegion* region) const { g_object_unref(region); }
};
using VipsRegionRef = std::unique_ptr<VipsRegion, GObjectUnref>;

// Memory that libvips allocated with g_malloc (written-out pixels).
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GBuffer = std::unique_ptr<void, GFree>;
