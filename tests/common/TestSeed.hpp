#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

// The seed of a random test: VISTELLO_TEST_SEED when it is set (`make test` sets one for the whole run and
// prints it), else a fresh one.
inline unsigned testSeed()
{
    if (const char* fixed = std::getenv("VISTELLO_TEST_SEED"); fixed != nullptr && *fixed != '\0') {
        return static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
    }
    return std::random_device{}();
}

// What a failing random test prints (pass it to SCOPED_TRACE): its seed and the command that replays it.
inline std::string replayTrace(unsigned seed)
{
    std::string test;
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        test = std::string(info->test_suite_name()) + "." + info->name();
    }
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return "seed " + std::to_string(seed) + "; replay: VISTELLO_TEST_SEED=" + std::to_string(seed) + " " + program +
           " --gtest_filter=" + test;
}
