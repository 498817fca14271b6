#include "ObjectArena.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VISTELLO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VISTELLO_LEAK_CHECKED 1
#endif
#endif
#ifdef VISTELLO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VISTELLO_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VISTELLO_ADDRESS_CHECKED 1
#endif
#endif
#ifdef VISTELLO_ADDRESS_CHECKED
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The leak checker looks for pointers to heap blocks in stacks, globals and heap blocks; an arena's
// mappings are none of those, so the strings its objects own would look lost without this.
void watchForPointers(void* base, std::size_t size)
{
#ifdef VISTELLO_LEAK_CHECKED
    __lsan_register_root_region(base, size);
#else
    (void)base;
    (void)size;
#endif
}

void stopWatching(void* base, std::size_t size)
{
#ifdef VISTELLO_LEAK_CHECKED
    __lsan_unregister_root_region(base, size);
#else
    (void)base;
    (void)size;
#endif
}

// Clears the marks of released blocks: the address sanitizer keeps them past munmap, and a later mapping
// at the same addresses (an arena or anything else) would otherwise start out poisoned.
void clearMarks(void* base, std::size_t size)
{
#ifdef VISTELLO_ADDRESS_CHECKED
    __asan_unpoison_memory_region(base, size);
#else
    (void)base;
    (void)size;
#endif
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Each mapping: room for some 100,000 assets; the first huge page is only touched when used.
constexpr std::size_t kBlock = std::size_t{32} << 20;

} // namespace

ObjectArena::~ObjectArena()
{
    for (const auto& block : blocks_) {
        stopWatching(block.base, block.size);
        clearMarks(block.base, block.size);
        munmap(block.base, block.size);
    }
}

void* ObjectArena::allocate(std::size_t size, std::size_t alignment)
{
    auto aligned = [&](std::byte* at) {
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        return at + ((alignment - address % alignment) % alignment);
    };
    // Aligning may step past the end of the mapping; then, or when the block does not fit, a new one.
    const auto fits = [&] {
        const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(aligned(next_));
        const std::uintptr_t limit = reinterpret_cast<std::uintptr_t>(end_);
        return from <= limit && size <= limit - from;
    };
    if (next_ == nullptr || !fits()) {
        // A mapping aligned to the huge page size, so all of it can be backed by huge pages.
        const std::size_t need = size + alignment > kBlock ? size + alignment : kBlock;
        const std::size_t length = need + kHugePage;
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            throw std::bad_alloc();
        }
        blocks_.push_back({base, length});
        clearMarks(base, length);
        watchForPointers(base, length);
        auto* start = static_cast<std::byte*>(base);
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        start += (kHugePage - address % kHugePage) % kHugePage;
        // Advice only: without huge pages the arena still works, a page at a time.
        madvise(start, need, MADV_HUGEPAGE);
        next_ = start;
        end_ = start + need;
    }
    std::byte* at = aligned(next_);
    next_ = at + size;
    return at;
}

void ObjectArena::release(void* at, std::size_t size)
{
#ifdef VISTELLO_ADDRESS_CHECKED
    __asan_poison_memory_region(at, size);
#else
    (void)at;
    (void)size;
#endif
}
