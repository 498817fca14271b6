#include "ImageSurface.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Beyond this a bitmap is no window or card: it is left to cairo, which checks its size and faults its
// pixels in only as they are drawn.
constexpr std::size_t kLargestMapped = std::size_t{256} << 20;
constexpr int kLargestSide = 32767; // cairo's own limit for an image surface

// One anonymous mapping, unmapped with its owner.
struct Mapping {
    void* start;
    std::size_t length;
    Mapping(void* s, std::size_t l) : start(s), length(l) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(start, length); }
};

const cairo_user_data_key_t mappingKey{};

void destroyMapping(void* mapping)
{
    delete static_cast<Mapping*>(mapping);
}

// `length` zeroed bytes at a huge-page boundary (`length` a multiple of it); null when the system
// refuses the mapping.
std::unique_ptr<Mapping> mapPixels(std::size_t length)
{
    // Over-allocate by one huge page so an aligned start exists, then give back both ends.
    const std::size_t wanted = length + kHugePage;
    void* raw = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > base) {
        ::munmap(raw, aligned - base);
    }
    const std::uintptr_t end = base + wanted;
    // The aligned start and the tail, as pointers into the mapping rather than integers made pointers.
    auto* const at = static_cast<std::uint8_t*>(raw) + (aligned - base);
    if (end > aligned + length) {
        ::munmap(at + length, end - (aligned + length));
    }
    auto mapping = std::make_unique<Mapping>(at, length);
    // Both are hints: without huge pages or prefaulting (older kernels) the mapping works as it is.
    (void)::madvise(mapping->start, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(mapping->start, length, MADV_POPULATE_WRITE);
#endif
    return mapping;
}

} // namespace

cairo_surface_t* createImageSurface(int width, int height)
{
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide || stride <= 0) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (bytes < kHugePage || bytes > kLargestMapped) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    auto mapping = mapPixels((bytes + kHugePage - 1) & ~(kHugePage - 1));
    if (!mapping) {
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(mapping->start),
                                                                   CAIRO_FORMAT_ARGB32, width, height, stride);
    // The surface owns the mapping from here on: it is unmapped when the last reference goes.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_set_user_data(surface, &mappingKey, mapping.get(), destroyMapping) == CAIRO_STATUS_SUCCESS) {
        (void)mapping.release(); // now the surface's
        return surface;
    }
    cairo_surface_destroy(surface);
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}
