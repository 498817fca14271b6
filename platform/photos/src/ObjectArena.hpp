#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Memory for the objects of one whole read of a library: a million assets are a million small blocks
// allocated together and mostly kept together, and faulting their pages in one 4 KiB page at a time
// costs more than reading them. The arena hands out memory from large mappings that the kernel may back
// with huge pages, and gives nothing back until it is gone: it lives as long as the last object made in
// it (ArenaAllocator holds it). Memory of objects that go earlier is not reused. One thread allocates.
class ObjectArena {
public:
    ObjectArena() = default;
    ~ObjectArena();
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;

    // `size` bytes aligned to `alignment` (at most 64); throws std::bad_alloc when no memory is left.
    void* allocate(std::size_t size, std::size_t alignment);
    // Marks a block as gone. Its memory is not used again; under the address sanitizer a later use of it
    // is reported, as a use after free of heap memory is.
    static void release(void* at, std::size_t size);

private:
    struct Block {
        void* base;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
};

// An allocator for std::allocate_shared that takes memory from an arena and keeps it alive.
template <class T> class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(std::shared_ptr<ObjectArena> arena) : arena_(std::move(arena)) {}
    template <class U> ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* at, std::size_t n) { ObjectArena::release(at, n * sizeof(T)); }

    const std::shared_ptr<ObjectArena>& arena() const { return arena_; }
    template <class U> bool operator==(const ArenaAllocator<U>& other) const { return arena_ == other.arena(); }

private:
    std::shared_ptr<ObjectArena> arena_;
};
