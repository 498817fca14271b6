#include "ImageSurface.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

struct Mapping {
    void* start;
    std::size_t length;
};

const cairo_user_data_key_t mappingKey{};

void unmap(void* data)
{
    auto* mapping = static_cast<Mapping*>(data);
    ::munmap(mapping->start, mapping->length);
    delete mapping;
}

// `length` bytes, zeroed, at a huge-page boundary; null when the system refuses the mapping.
void* mapPixels(std::size_t length)
{
    // Over-allocate by one huge page so an aligned start exists, then give back both ends.
    const std::size_t wanted = length + hugePage;
    void* raw = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + hugePage - 1) & ~(hugePage - 1);
    if (aligned > base) {
        ::munmap(raw, aligned - base);
    }
    const std::uintptr_t end = base + wanted;
    if (end > aligned + length) {
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    }
    void* pixels = reinterpret_cast<void*>(aligned);
    // Both are hints: without huge pages or prefaulting (older kernels) the mapping works as it is.
    ::madvise(pixels, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(pixels, length, MADV_POPULATE_WRITE);
#endif
    return pixels;
}

}  // namespace

cairo_surface_t* createImageSurface(int width, int height)
{
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (width <= 0 || height <= 0 || stride <= 0) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (bytes < hugePage) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    const std::size_t length = (bytes + hugePage - 1) & ~(hugePage - 1);
    void* pixels = mapPixels(length);
    if (pixels == nullptr) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels),
                                                                   CAIRO_FORMAT_ARGB32, width, height, stride);
    auto* mapping = new Mapping{pixels, length};
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &mappingKey, mapping, unmap) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        unmap(mapping);
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    return surface;
}
