#include "DecodeBufferPool.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

using vistello::MutexLock;

DecodeBufferPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), data_(std::move(other.data_)), capacity_(other.capacity_)
{
    other.capacity_ = 0;
}

DecodeBufferPool::Lease& DecodeBufferPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        giveBack();
        pool_ = other.pool_;
        data_ = std::move(other.data_);
        capacity_ = other.capacity_;
        other.capacity_ = 0;
    }
    return *this;
}

DecodeBufferPool::Lease::~Lease()
{
    giveBack();
}

void DecodeBufferPool::Lease::giveBack()
{
    if (data_ && pool_) {
        pool_->give(std::move(data_), capacity_);
    }
    data_.reset();
    capacity_ = 0;
}

namespace {

// A fresh buffer is faulted in page by page as the decoder first writes it; for the large ones
// (whole files, coefficient arrays) that is thousands of faults, which cost more than the decode
// in a short-lived process. Huge pages, where the system grants them, make it a few dozen.
void preferHugePages(std::uint8_t* data, std::size_t bytes)
{
    constexpr std::size_t kMinBytes = std::size_t{4} << 20;
    constexpr std::uintptr_t kPage = 4096;
    if (bytes < kMinBytes) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin) {
        (void)madvise(static_cast<std::uint8_t*>(data) + (begin - reinterpret_cast<std::uintptr_t>(data)), end - begin,
                      MADV_HUGEPAGE);
    }
}

} // namespace

DecodeBufferPool& DecodeBufferPool::shared()
{
    // Never destroyed, so leases released by threads still running at exit stay valid.
    static DecodeBufferPool* pool = new DecodeBufferPool();
    return *pool;
}

DecodeBufferPool::Lease DecodeBufferPool::acquire(std::size_t bytes)
{
    if (bytes == 0) {
        bytes = 1;
    }
    {
        MutexLock lock(mutex_);
        std::size_t best = kept_.size();
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i].capacity >= bytes && (best == kept_.size() || kept_[i].capacity < kept_[best].capacity)) {
                best = i;
            }
        }
        if (best != kept_.size()) {
            Kept found = std::move(kept_[best]);
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
            keptBytes_ -= found.capacity;
            return Lease(this, std::move(found.data), found.capacity);
        }
    }
    std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[bytes]);
    if (!fresh) {
        return Lease();
    }
    preferHugePages(fresh.get(), bytes);
    return Lease(this, std::move(fresh), bytes);
}

std::size_t DecodeBufferPool::keptBytes() const
{
    MutexLock lock(mutex_);
    return keptBytes_;
}

void DecodeBufferPool::give(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity)
{
    if (capacity > kMaxKeptBytes) {
        return;
    }
    std::vector<Kept> dropped; // freed outside the lock
    MutexLock lock(mutex_);
    kept_.push_back({std::move(data), capacity});
    keptBytes_ += capacity;
    while (kept_.size() > kMaxKeptBuffers || keptBytes_ > kMaxKeptBytes) {
        keptBytes_ -= kept_.front().capacity;
        dropped.push_back(std::move(kept_.front()));
        kept_.erase(kept_.begin());
    }
}
