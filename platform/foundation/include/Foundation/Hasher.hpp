#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vistello {

// A keyed hash in the manner of SipHash-1-3, seeded once per process from the system's random source,
// so hash values differ between runs and are never stored. Values are fed in order; equal sequences of
// inputs give equal hashes within one process.
class Hasher {
public:
    Hasher();

    void combineBytes(std::span<const std::byte> bytes);
    void combineByte(std::uint8_t byte);
    // One machine word (64 bits here).
    void combineWord(std::uint64_t word);
    void combine(bool value) { combineByte(value ? 1 : 0); }
    // The text's bytes followed by a terminator, so ("ab","c") and ("a","bc") hash apart.
    void combine(std::string_view text);

    std::size_t finalize();

private:
    void compress(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    unsigned tailBytes_ = 0;
    std::uint64_t length_ = 0;
};

// Convenience: hash of one value through its hashInto(Hasher&) member.
template <class T> std::size_t hashValueOf(const T& value)
{
    Hasher h;
    value.hashInto(h);
    return h.finalize();
}

} // namespace vistello
