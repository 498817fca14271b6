/*
 * Checks the still picture taken from a video: size, orientation and colours for good files, and
 * no frame with a named cause for bad ones. Good videos come from the test data folder, while
 * broken files and playlists are written to a scratch folder. The noted failure outlives a call,
 * so the failing cases clear it first and then read what that one call left.
 */
#include "Foundation/Result.hpp"
#include "ImageIO/VideoPosterFrame.hpp"
#include "TestImages.hpp"

#include <gtest/gtest.h>

using vistello::clearFailure;
using vistello::notedFailure;
using vistello::videoPosterFrame;

using namespace TestImages;

namespace {

std::shared_ptr<NSURL> dataURL(const std::string& name)
{
    return NSURL::fileURLWithPath(std::string(IMAGEIO_TEST_DATA) + "/" + name);
}

} // namespace

TEST(VideoPosterFrame, FirstFrameUprightAndWithinTheMaximum)
{
    // quad.mp4: 64 x 32, red | green over blue | white; rot90.mp4 carries a quarter turn to display.
    struct Row {
        const char* file;
        std::size_t maxPixelSize, width, height;
        std::uint32_t topLeft, topRight, bottomLeft;
    };
    // A maximum of 0 sets no limit, 16 bounds the longer side (64 x 32 becomes 16 x 8), and 1000
    // does not enlarge. The last row expects the quad colours turned a quarter anticlockwise, with
    // width and height swapped.
    const Row rows[] = {
        {"quad.mp4", 0, 64, 32, kRed, kGreen, kBlue},
        {"quad.mp4", 16, 16, 8, kRed, kGreen, kBlue},
        {"quad.mp4", 1000, 64, 32, kRed, kGreen, kBlue},
        {"rot90.mp4", 0, 32, 64, kGreen, kWhite, kRed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " max " + std::to_string(row.maxPixelSize));
        auto frame = videoPosterFrame(dataURL(row.file), row.maxPixelSize);
        // Fatal, because the lines below dereference the frame.
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width(), row.width);
        EXPECT_EQ(frame->height(), row.height);
        const std::size_t w = frame->width();
        const std::size_t h = frame->height();
        // Samples the middle of a quadrant, away from the borders where compression and scaling
        // mix colours: (4, 2) in a 16 x 8 frame.
        EXPECT_TRUE(near(frame->pixelAt(w / 4, h / 4), row.topLeft)) << std::hex << frame->pixelAt(w / 4, h / 4);
        EXPECT_TRUE(near(frame->pixelAt(3 * w / 4, h / 4), row.topRight));
        EXPECT_TRUE(near(frame->pixelAt(w / 4, 3 * h / 4), row.bottomLeft));
    }
}

TEST(VideoPosterFrame, NoFrameFromWhatIsNotAVideoAndTheCauseIsNamed)
{
    ScratchFolder folder;
    // The first third of these bytes becomes cut.mp4, which begins like a real video but ends
    // early.
    const auto video = readFile(std::string(IMAGEIO_TEST_DATA) + "/quad.mp4");
    const struct {
        std::string path;
        const char* cause;
    } rows[] = {
        {(folder.path() / "missing.mp4").string(), "opening"},
        {folder.write("text.mp4", {'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o'}), "Invalid data"},
        {folder.write("cut.mp4", {video.begin(), video.begin() + static_cast<long>(video.size() / 3)}),
         "no video stream"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Without this, a failure noted for the previous row could satisfy the checks below.
        clearFailure();
        EXPECT_FALSE(videoPosterFrame(NSURL::fileURLWithPath(row.path), 0));
        ASSERT_TRUE(notedFailure());
        const std::string said = notedFailure()->describe();
        EXPECT_NE(said.find(row.cause), std::string::npos) << said;
        // The message must name the file as well as the cause.
        EXPECT_NE(said.find(row.path), std::string::npos) << said;
    }
    // A null URL must also give no frame; no cause is asked for here.
    EXPECT_FALSE(videoPosterFrame(nullptr, 0));
}

TEST(VideoPosterFrame, PlaylistsAndListsOfOtherFilesAreNotFollowed)
{
    // Each names a real video; opened, it would give that video's frame.
    ScratchFolder folder;
    const std::string video = std::string(IMAGEIO_TEST_DATA) + "/quad.mp4";
    const auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // The names end in video extensions although the contents are lists, so the extension alone
    // cannot tell them apart.
    const struct {
        const char* name;
        std::string content;
        const char* cause;
    } rows[] = {
        {"hls.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n" + video + "\n#EXT-X-ENDLIST\n", "playlist"},
        {"hls-url.mov", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\nfile://" + video + "\n#EXT-X-ENDLIST\n",
         "playlist"},
        {"concat.mkv", "ffconcat version 1.0\nfile '" + video + "'\n", "playlist"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder.write(row.name, text(row.content));
        clearFailure();
        // The video each list names does exist, so a missing target cannot be why no frame comes
        // back.
        EXPECT_FALSE(videoPosterFrame(NSURL::fileURLWithPath(path), 0));
        ASSERT_TRUE(notedFailure());
        const std::string said = notedFailure()->describe();
        EXPECT_NE(said.find(row.cause), std::string::npos) << said;
        EXPECT_NE(said.find(path), std::string::npos) << said;
    }
}
