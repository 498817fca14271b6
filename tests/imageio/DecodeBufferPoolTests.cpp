/*
 * Leases buffers in nested scopes and watches keptBytes() to show that a buffer returns to the
 * pool when its lease ends, serves a later request it can hold, and that the kept total stays
 * bounded.
 */
#include "DecodeBufferPool.hpp"

#include <gtest/gtest.h>

TEST(DecodeBufferPool, ReusesAGivenBackBufferForASmallerOrEqualRequest)
{
    DecodeBufferPool pool;
    std::uint8_t* first = nullptr;
    {
        auto lease = pool.acquire(1 << 20);
        ASSERT_TRUE(lease);
        first = lease.data();
    }
    EXPECT_EQ(pool.keptBytes(), std::size_t{1} << 20);
    auto again = pool.acquire(1000);
    EXPECT_EQ(again.data(), first);
    // A leased buffer does not count as kept.
    EXPECT_EQ(pool.keptBytes(), 0u);
    auto other = pool.acquire(1 << 21); // larger than anything kept: fresh
    EXPECT_NE(other.data(), first);
}

TEST(DecodeBufferPool, KeepsABoundedNumberOfBuffers)
{
    DecodeBufferPool pool;
    {
        // Holding all ten leases at once forces ten separate buffers.
        std::vector<DecodeBufferPool::Lease> leases;
        for (int i = 0; i < 10; ++i) {
            leases.push_back(pool.acquire(1024));
        }
    }
    EXPECT_LE(pool.keptBytes(), 4u * 1024);
    {
        auto big = pool.acquire(std::size_t{200} << 20); // above the byte budget: not kept
    }
    EXPECT_LE(pool.keptBytes(), 4u * 1024);
}
