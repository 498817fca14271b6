// Exiting with decodes in flight: the general decoder's one-time start must not race process exit.
#include "TestImages.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the helper and returns its wait status.
int runHelper(const std::string& file, const std::string& delay)
{
    std::vector<char*> argv{const_cast<char*>(IMAGEIO_EXIT_HELPER), const_cast<char*>(file.c_str()),
                            const_cast<char*>(delay.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, IMAGEIO_EXIT_HELPER, nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return status;
}

} // namespace

// Each run exits at a different moment: during the first decodes, or with many behind it. PNG, TIFF
// and WebP go through the general decoder; a JPEG through our own (it must not need the other).
TEST(DecodeAtExit, ExitWithDecodesInFlightEndsCleanly)
{
    const std::string data = IMAGEIO_TEST_DATA;
    const std::vector<std::string> files{data + "/quad.png", data + "/quad.tif", data + "/quad.webp",
                                         data + "/alpha.png"};
    constexpr int kRuns = 12;
    for (int run = 0; run < kRuns; ++run) {
        const std::string& file = files[static_cast<std::size_t>(run) % files.size()];
        const long delay = (run * 7919L) % 40000;
        SCOPED_TRACE(file + ", exit after " + std::to_string(delay) + " us");
        const int status = runHelper(file, std::to_string(delay));
        ASSERT_NE(status, -1) << "cannot run " << IMAGEIO_EXIT_HELPER;
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

// A process that reads only plain JPEG files never loads libvips or FFmpeg; other formats do.
TEST(DecodeAtExit, OnlyFilesOurJPEGDecoderCannotTakeLoadTheMediaModule)
{
    TestImages::ScratchFolder folder;
    const struct {
        std::string name;
        std::string path;
        bool loads;
    } rows[] = {
        {"plain JPEG", folder.write("plain.jpg", TestImages::jpeg(TestImages::quadrants(64, 48))), false},
        {"CMYK JPEG", std::string(IMAGEIO_TEST_DATA) + "/cmyk.jpg", true},
        {"PNG", std::string(IMAGEIO_TEST_DATA) + "/quad.png", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int status = runHelper(row.path, "--module-check");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.loads ? 10 : 11);
    }
}
