/*
 * Computes a keyed hash of a byte stream, using a key drawn once per process, so values suit
 * in-memory tables and not storage or exchange between runs. The combine calls gather bytes in an
 * eight-byte tail, and each full tail is mixed into four state words. finalize mixes in what is
 * left and folds the state to one value; it changes that state, so it must come last.
 */
#include "Foundation/Hasher.hpp"

#include <bit>
#include <random>

using vistello::Hasher;

namespace {
struct Seed {
    std::uint64_t k0, k1;
};

const Seed& processSeed()
{
    static const Seed seed = [] {
        std::random_device rd;
        auto word = [&] { return (std::uint64_t{rd()} << 32) ^ rd(); };
        return Seed{word(), word()};
    }();
    return seed;
}

inline void sipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}
} // namespace

Hasher::Hasher()
{
    const Seed& s = processSeed();
    v0_ = s.k0 ^ 0x736f6d6570736575ULL;
    v1_ = s.k1 ^ 0x646f72616e646f6dULL;
    v2_ = s.k0 ^ 0x6c7967656e657261ULL;
    v3_ = s.k1 ^ 0x7465646279746573ULL;
}

void Hasher::compress(std::uint64_t m)
{
    v3_ ^= m;
    sipRound(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void Hasher::combineByte(std::uint8_t byte)
{
    // Bytes fill the tail from the low end: with two bytes pending, 0xAB is added as 0xAB0000.
    tail_ |= std::uint64_t{byte} << (8 * tailBytes_);
    ++length_;
    if (++tailBytes_ == 8) {
        compress(tail_);
        tail_ = 0;
        tailBytes_ = 0;
    }
}

void Hasher::combineBytes(std::span<const std::byte> bytes)
{
    for (std::byte b : bytes) {
        combineByte(static_cast<std::uint8_t>(b));
    }
}

void Hasher::combineWord(std::uint64_t word)
{
    // On a block boundary the word is a whole block; the byte loop below feeds the low byte first
    // and so yields the same hash.
    if (tailBytes_ == 0) {
        compress(word);
        length_ += 8;
        return;
    }
    for (int i = 0; i < 8; ++i) {
        combineByte(static_cast<std::uint8_t>(word >> (8 * i)));
    }
}

void Hasher::combine(std::string_view text)
{
    combineBytes(std::as_bytes(std::span(text.data(), text.size())));
    // The end mark keeps "ab" then "c" distinct from "a" then "bc"; 0xff does not occur in UTF-8.
    combineByte(0xff);
}

std::size_t Hasher::finalize()
{
    // At most seven bytes are pending, so the top byte is free for the low eight bits of the
    // length.
    std::uint64_t b = (length_ << 56) | tail_;
    compress(b);
    v2_ ^= 0xff;
    sipRound(v0_, v1_, v2_, v3_);
    sipRound(v0_, v1_, v2_, v3_);
    sipRound(v0_, v1_, v2_, v3_);
    return static_cast<std::size_t>(v0_ ^ v1_ ^ v2_ ^ v3_);
}
