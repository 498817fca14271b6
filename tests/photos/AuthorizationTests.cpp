/*
 * Tests how an application gets access to the photo library: the answer read from a terminal, the
 * record kept of it, and the thread the handler runs on. The fixture installs a scratch library
 * and an application identifier, and each test points PHOTO_LIBRARY_TTY at a file or at a path
 * that does not exist. request() turns the handler's callback into a value the test can wait for,
 * so status checks before and after it show what was recorded.
 */
#include "PhotoTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

namespace {

// Installs the scratch library as the platform for one test and restores the previous one after.
class Authorization : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = openScratchLibrary(folder_);
        ASSERT_TRUE(library_);
        previous_ = PHPlatform::install(PHPlatform::forLibrary(library_));
        PHPhotoLibrary::setApplicationIdentifier("org.example.viewer");
    }
    void TearDown() override
    {
        PHPlatform::install(previous_);
        PHPhotoLibrary::setApplicationIdentifier("");
        ::unsetenv("PHOTO_LIBRARY_TTY");
    }

    // Requests access and waits for the handler; returns its status and whether it ran off this thread.
    std::pair<PHAuthorizationStatus, bool> request()
    {
        // The handler runs on another thread, so the answer and the thread comparison cross back
        // through a promise. The wait is bounded so that a handler that never runs fails the test
        // instead of hanging it.
        std::promise<std::pair<PHAuthorizationStatus, bool>> answered;
        auto caller = std::this_thread::get_id();
        PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel::readWrite, [&](PHAuthorizationStatus s) {
            answered.set_value({s, std::this_thread::get_id() != caller});
        });
        auto future = answered.get_future();
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "handler never ran";
            return {PHAuthorizationStatus::notDetermined, false};
        }
        return future.get();
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the library_
    // handle on it.
    ScratchFolder folder_;
    std::shared_ptr<PHPhotoLibrary> library_;
    std::shared_ptr<PHPlatform> previous_;
};

TEST_F(Authorization, WithoutATerminalTheHandlerGetsDeniedAndNothingIsRecorded)
{
    ::setenv("PHOTO_LIBRARY_TTY", (folder_.path() / "no-such-terminal").c_str(), 1);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::readWrite),
              PHAuthorizationStatus::notDetermined);
    auto [status, offThread] = request();
    EXPECT_EQ(status, PHAuthorizationStatus::denied);
    EXPECT_TRUE(offThread);
    EXPECT_TRUE(library_->authorizationRecords().empty());
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::readWrite),
              PHAuthorizationStatus::notDetermined);
}

TEST_F(Authorization, TheAnswerOnTheTerminalIsRecordedAndNotAskedAgain)
{
    auto tty = folder_.path() / "tty";
    // The temporary stream closes at the end of this statement, so both lines are on disk before
    // the request. "maybe" is no valid answer and "l" gives limited. The prompt is written to the
    // same file, which is why the transcript is read from it.
    std::ofstream(tty) << "maybe\nl\n";
    ::setenv("PHOTO_LIBRARY_TTY", tty.c_str(), 1);
    auto [status, offThread] = request();
    EXPECT_EQ(status, PHAuthorizationStatus::limited);
    EXPECT_TRUE(offThread);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::readWrite),
              PHAuthorizationStatus::limited);
    std::ostringstream transcript;
    transcript << std::ifstream(tty).rdbuf();
    EXPECT_NE(transcript.str().find("\"org.example.viewer\" would like to access your photo library"),
              std::string::npos);

    // Decided: the handler gets the recorded status, the terminal is not read again.
    ::setenv("PHOTO_LIBRARY_TTY", (folder_.path() / "no-such-terminal").c_str(), 1);
    // Asking again would give denied, as in the test above, so limited can only come from the
    // record.
    EXPECT_EQ(request().first, PHAuthorizationStatus::limited);
    // Another application is still undecided.
    EXPECT_EQ(library_->authorizationStatusForApplication("org.example.other"), PHAuthorizationStatus::notDetermined);
}

} // namespace
