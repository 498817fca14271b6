/*
 * Writes one line to stderr on its first call and returns at once on later ones, so it can be
 * called for every frame.
 */
#include "FrameReport.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

void reportFrameDrawn()
{
    static bool reported = false;
    if (reported) {
        return;
    }
    // Set before the variable is read, so a process that did not opt in searches its environment
    // once only.
    reported = true;
    const char* wanted = std::getenv("UIKIT_REPORT_FIRST_FRAME");
    if (wanted == nullptr || *wanted == '\0') {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    std::fprintf(stderr, "uikit: first frame at %lld.%09ld (monotonic) after %lld.%09ld of processor time\n",
                 static_cast<long long>(now.tv_sec), now.tv_nsec, static_cast<long long>(used.tv_sec), used.tv_nsec);
    std::fflush(stderr);
}
