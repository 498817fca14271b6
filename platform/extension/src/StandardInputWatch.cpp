#include "StandardInputWatch.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

constexpr int kInput = STDIN_FILENO;
// At most this many reads per check: a stream without line breaks must not keep the loop here.
constexpr int kReadsPerCheck = 16;

} // namespace

bool StandardInputWatch::lineOrEnd()
{
    if (seen_) {
        return true;
    }
    // A background job reading its terminal is stopped by the terminal; wait until it is in front.
    if (::isatty(kInput) == 1 && ::tcgetpgrp(kInput) != ::getpgrp()) {
        return false;
    }
    for (int reads = 0; reads < kReadsPerCheck; ++reads) {
        pollfd ready{kInput, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            seen_ = true; // an input that cannot be waited on can never bring a line
            return true;
        }
        if (polled == 0) {
            return false;
        }
        if ((ready.revents & POLLNVAL) != 0) {
            seen_ = true; // closed
            return true;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(kInput, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                return false;
            }
            seen_ = true;
            return true;
        }
        if (got == 0 || std::find(buffer.begin(), buffer.begin() + got, '\n') != buffer.begin() + got) {
            seen_ = true;
            return true;
        }
    }
    return false;
}
