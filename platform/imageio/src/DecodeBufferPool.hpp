#pragma once

#include "Foundation/Mutex.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Large scratch buffers for decoding, kept between decodes: on these machines faulting in a fresh
// multi-megabyte allocation costs more than decoding into it. Up to a few buffers and a byte budget
// are kept; the rest go back to the system. Thread-safe.
class DecodeBufferPool {
public:
    // A borrowed buffer of at least the asked size, given back when destroyed. Contents are undefined.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        std::uint8_t* data() const { return data_.get(); }
        explicit operator bool() const { return data_ != nullptr; }

    private:
        friend class DecodeBufferPool;
        Lease(DecodeBufferPool* pool, std::unique_ptr<std::uint8_t[]> data, std::size_t capacity)
            : pool_(pool), data_(std::move(data)), capacity_(capacity)
        {
        }
        void giveBack();

        DecodeBufferPool* pool_ = nullptr; // borrowed; the shared pool lives for the whole process
        std::unique_ptr<std::uint8_t[]> data_;
        std::size_t capacity_ = 0;
    };

    static DecodeBufferPool& shared();

    // An empty lease when memory is short.
    Lease acquire(std::size_t bytes);
    // Bytes held by buffers not lent out.
    std::size_t keptBytes() const;

private:
    struct Kept {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity;
    };
    void give(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity);

    static constexpr std::size_t kMaxKeptBuffers = 4;
    static constexpr std::size_t kMaxKeptBytes = std::size_t{128} << 20;

    mutable vistello::Mutex mutex_;
    std::vector<Kept> kept_ VISTELLO_GUARDED_BY(mutex_); // oldest first
    std::size_t keptBytes_ VISTELLO_GUARDED_BY(mutex_) = 0;
};
