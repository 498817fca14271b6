#include "LocalIdentifier.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

using vistello::Error;
using vistello::Result;

Result<std::string> makeLocalIdentifier(const char* suffix)
{
    // 122 random bits straight from the kernel for every identifier: a generator seeded once per process
    // could repeat another process's sequence, and identifiers are UNIQUE in the store.
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::fromErrno(errno, "getrandom").within("cannot read the kernel's random source");
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // variant 10
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36 + std::strlen(suffix));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text + suffix;
}
