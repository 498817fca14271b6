/*
 * Passes pixels between cairo image surfaces and CGImage bitmaps. One direction copies, so the
 * bitmap outlives its surface; the other borrows the bitmap's memory without copying.
 */
#pragma once

#include <cairo.h>

#include <ImageIO/CGImage.hpp>
#include <cstring>
#include <memory>
#include <vector>

// Owns one cairo surface reference.
struct SurfaceHandle {
    cairo_surface_t* surface = nullptr;
    explicit SurfaceHandle(cairo_surface_t* adopted) : surface(adopted) {}
    // A copy would destroy the same reference twice.
    SurfaceHandle(const SurfaceHandle&) = delete;
    SurfaceHandle& operator=(const SurfaceHandle&) = delete;
    ~SurfaceHandle()
    {
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
    }
};

// Copies an ARGB32 image surface into an immutable bitmap.
inline std::shared_ptr<CGImage> imageFromSurface(cairo_surface_t* surface)
{
    // Finishes pending drawing before the memory is read directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo gives no data for a surface that is finished or not an image.
    if (data == nullptr || width <= 0 || height <= 0) {
        return nullptr;
    }
    // Whole rows are copied, so the stride stays valid for the copy: 100 by 50 pixels at stride
    // 400 take 20000 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    std::memcpy(pixels.data(), data, pixels.size());
    return std::make_shared<CGImage>(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                     static_cast<std::size_t>(stride), std::move(pixels));
}

// A surface that reads an immutable bitmap (the bitmap must outlive the surface).
inline cairo_surface_t* surfaceReading(const CGImage& image)
{
    // Cairo asks for a mutable pointer; drawing onto this surface would alter the shared bitmap.
    return cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.pixels().data()), CAIRO_FORMAT_ARGB32,
                                               static_cast<int>(image.width()), static_cast<int>(image.height()),
                                               static_cast<int>(image.bytesPerRow()));
}
