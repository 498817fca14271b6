#include "ProgramRun.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <Foundation/NSBundle.hpp>
#include <Foundation/RunLoop.hpp>
#include <ShareExtensionView.hpp>
#include <ShareExtensionViewController.hpp>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using VistelloShare::ShareExtensionView;
using VistelloShare::ShareExtensionViewController;
using VistelloShare::ShareExtensionViewModel;

namespace {

const std::string program = VISTELLO_SHARE_PROGRAM;

bool installed(const std::string& command)
{
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A virtual X display, started here and stopped by its process id.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& screen = "1280x1024")
    {
        const std::string command = "Xvfb -displayfd 3 -screen 0 " + screen + "x24 -nolisten tcp 3>" +
                                    shellQuoted(folder / "display") + " >/dev/null 2>&1 & echo $! >" +
                                    shellQuoted(folder / "pid");
        if (std::system(command.c_str()) != 0) {
            return;
        }
        waitUntil([&] { return readFile(folder.path() / "display").find('\n') != std::string::npos; });
        const std::string number = lines(readFile(folder.path() / "display")).front();
        if (!number.empty()) {
            name = ":" + number;
        }
    }
    ~VirtualDisplay()
    {
        const auto pid = lines(readFile(folder.path() / "pid"));
        if (!pid.empty() && !pid.front().empty()) {
            std::system(("kill " + pid.front() + " 2>/dev/null").c_str());
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    TemporaryFolder folder;
    std::string name;
};

// The program in a real window, run in the background so that the test can click into it.
class WindowedShare {
public:
    WindowedShare(const std::string& display, const fs::path& dataHome, std::vector<std::string> arguments,
                  const std::string& language = "en")
    {
        arguments.insert(arguments.begin(), {"--snapshot", snapshots.path().string()});
        const std::string command = "(timeout -k 5 60 " +
                                    commandLine(program, arguments,
                                                {"-WAYLAND_DISPLAY", "-NSBUNDLE_MAIN_PATH", "DISPLAY=" + display,
                                                 "XDG_DATA_HOME=" + dataHome.string(), "LANGUAGE=" + language}) +
                                    " >/dev/null 2>" + shellQuoted(scratch / "err") + "; echo $? >" +
                                    shellQuoted(scratch / "status") + ") </dev/null >/dev/null 2>&1 &";
        std::system(command.c_str());
    }

    bool showedStates(int count) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.png", count);
        return waitUntil([&] { return fs::exists(snapshots.path() / name); });
    }

    // The exit status once the program has ended; -1 when it did not end in time.
    int status() const
    {
        const auto file = scratch.path() / "status";
        if (!waitUntil([&] { return readFile(file).find('\n') != std::string::npos; }, 90s)) {
            return -1;
        }
        return std::stoi(readFile(file));
    }
    std::string errors() const { return readFile(scratch.path() / "err"); }

    TemporaryFolder snapshots;
    TemporaryFolder scratch;
};

// Where the close button's centre is in a 390 x 844 card showing `model`, as the program lays it out.
CGPoint closeButtonCentre(const ShareExtensionViewModel& model)
{
    auto card = ShareExtensionView::make(CGRectMake(0, 0, 390, 844));
    card->setModel(model);
    card->layoutIfNeeded();
    const CGRect b = card->closeButton()->bounds();
    const CGPoint centre = card->closeButton()->convertPointToView({b.midX(), b.midY()}, nullptr);
    card.reset();
    RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s);
    return centre;
}

// The window's title in English, which is how the tests find it.
const std::string englishTitle = "'^Import into Vistello$'";

bool xdotool(const std::string& display, const std::string& window, const std::string& commands,
             const std::string& output = "/dev/null")
{
    const std::string command = "DISPLAY=" + display + " timeout 30 xdotool search --sync --onlyvisible --name " +
                                window + " " + commands + " >" + shellQuoted(output) + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

bool click(const std::string& display, CGPoint point)
{
    return xdotool(display, englishTitle,
                   "mousemove --sync --window %1 " + std::to_string(std::lround(point.x)) + " " +
                       std::to_string(std::lround(point.y)) + " click 1");
}

// A key press into the window. A key that ends the program may leave the tool reporting that the window
// vanished under it, so callers judge by the program's exit status.
bool key(const std::string& display, const std::string& name, const std::string& window = englishTitle)
{
    return xdotool(display, window, "windowfocus --sync %1 key " + name);
}

class VistelloShareWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (installed("Xvfb") && installed("xdotool")) {
            display = std::make_unique<VirtualDisplay>();
        }
    }
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override
    {
        if (!display) {
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup installs both)";
        }
        ASSERT_FALSE(display->name.empty()) << "Xvfb did not start";
        NSBundle::setMainBundle(NSBundle::bundleWithPath(VISTELLO_SHARE_BUNDLE));
    }
    void TearDown() override { NSBundle::setMainBundle(nullptr); }

    static std::unique_ptr<VirtualDisplay> display;
    TemporaryFolder dataHome;
    TemporaryFolder shared;
};

std::unique_ptr<VirtualDisplay> VistelloShareWindowTest::display;

} // namespace

TEST_F(VistelloShareWindowTest, AClickOnTheCloseButtonAfterSuccessEndsTheProgram)
{
    const std::string source = shared.write("tone.ogg", readFile(SAMPLE_AUDIO));
    WindowedShare share(display->name, dataHome.path(), {source});
    ASSERT_TRUE(share.showedStates(2)) << share.errors();

    ASSERT_TRUE(click(display->name, closeButtonCentre(ShareExtensionViewController::successModel())));
    EXPECT_EQ(share.status(), 0) << share.errors();
    EXPECT_EQ(readFile(dataHome.path() / "app-groups/group.com.vistello.app/imported-music/tone.ogg"),
              readFile(source));
}

TEST_F(VistelloShareWindowTest, AClickWhileLoadingDoesNothing)
{
    WindowedShare share(display->name, dataHome.path(), {"--timeout", "4", "--text", "no file here"});
    ASSERT_TRUE(share.showedStates(1)) << share.errors();

    ASSERT_TRUE(click(display->name, closeButtonCentre(ShareExtensionViewController::loadingModel())));
    // Still waiting for the user when the time runs out.
    EXPECT_EQ(share.status(), 2) << share.errors();
}

TEST_F(VistelloShareWindowTest, CloseHidesTheWindowAtOnceAndTheRemainingImportsStillFinish)
{
    const std::string first = shared.write("first.ogg", readFile(SAMPLE_AUDIO));
    // A folder of many small files, each flushed on its own: it keeps importing after the first success.
    constexpr int kTracks = 1500;
    for (int i = 0; i < kTracks; ++i) {
        shared.write("Album/track " + std::to_string(i) + ".ogg", std::string(512, char('a' + i % 26)));
    }
    WindowedShare share(display->name, dataHome.path(), {first, (shared.path() / "Album").string()});
    ASSERT_TRUE(share.showedStates(2)) << share.errors();

    ASSERT_TRUE(click(display->name, closeButtonCentre(ShareExtensionViewController::successModel())));
    const std::string visible =
        "DISPLAY=" + display->name + " xdotool search --onlyvisible --name '^Import into Vistello$' >/dev/null 2>&1";
    EXPECT_TRUE(waitUntil([&] { return std::system(visible.c_str()) != 0; })) << "the window stayed after Close";
    // The program says nothing about loads that end within a quarter of a second of the window going (they
    // are only returning): look once that grace is surely over.
    std::this_thread::sleep_for(750ms);
    const fs::path album = dataHome.path() / "app-groups/group.com.vistello.app/imported-music/Album";
    const bool stillImporting = !fs::exists(album); // the folder appears only once it is complete

    EXPECT_EQ(share.status(), 0) << share.errors();
    EXPECT_EQ(std::distance(fs::directory_iterator(album), fs::directory_iterator()), kTracks);
    if (!stillImporting) {
        std::cout << "note: the folder was complete before the window went; the waiting line was not checked\n";
    } else {
        // The window went while the folder was still being copied, and the program said what it waited for.
        EXPECT_NE(share.errors().find("waiting for 1 import to finish"), std::string::npos) << share.errors();
    }
}

TEST_F(VistelloShareWindowTest, EnterOrSpaceAfterSuccessPressesTheCloseButton)
{
    const std::string source = shared.write("tone.ogg", readFile(SAMPLE_AUDIO));
    for (const char* name : {"Return", "space"}) {
        SCOPED_TRACE(name);
        TemporaryFolder data;
        WindowedShare share(display->name, data.path(), {"--timeout", "20", source});
        ASSERT_TRUE(share.showedStates(2)) << share.errors();
        key(display->name, name);
        EXPECT_EQ(share.status(), 0) << share.errors();
        EXPECT_EQ(readFile(data.path() / "app-groups/group.com.vistello.app/imported-music/tone.ogg"),
                  readFile(source));
    }
}

TEST_F(VistelloShareWindowTest, EnterWhileLoadingDoesNothingAndEscapeCancels)
{
    WindowedShare share(display->name, dataHome.path(), {"--timeout", "30", "--text", "no file here"});
    ASSERT_TRUE(share.showedStates(1)) << share.errors();
    ASSERT_TRUE(key(display->name, "Return"));
    key(display->name, "Escape");
    // Cancelled, not completed through the button (0) and not left waiting (2).
    EXPECT_EQ(share.status(), 1) << share.errors();
}

// The window opens centred, at most 90% of the screen each way, keeping the card's shape while it can;
// titled with the product's name in the user's language.
TEST(VistelloShareWindowSize, FitsTheScreenItOpensOn)
{
    if (!installed("Xvfb") || !installed("xdotool")) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup installs both)";
    }
    struct Row {
        const char* screen;
        int width, height, x, y;
    };
    const Row rows[] = {
        // 90% of 768 is 691; the card's shape would then be 319 wide, so the width stays at 320.
        {"1366x768", 320, 691, 523, 38},
        {"1024x600", 320, 540, 352, 30},
        // Room enough: the card's own 390 x 844 points.
        {"2560x1440", 390, 844, 1085, 298},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.screen);
        VirtualDisplay screen(row.screen);
        ASSERT_FALSE(screen.name.empty()) << "Xvfb did not start";
        TemporaryFolder data;
        WindowedShare share(screen.name, data.path(), {"--timeout", "30", "--text", "no file here"}, "de");
        ASSERT_TRUE(share.showedStates(1)) << share.errors();
        const fs::path geometry = share.scratch / "geometry";
        ASSERT_TRUE(xdotool(screen.name, "'^In Vistello importieren$'", "getwindowgeometry --shell %1", geometry))
            << "no window titled in German";
        const std::string shell = readFile(geometry);
        EXPECT_NE(shell.find("WIDTH=" + std::to_string(row.width) + "\n"), std::string::npos) << shell;
        EXPECT_NE(shell.find("HEIGHT=" + std::to_string(row.height) + "\n"), std::string::npos) << shell;
        EXPECT_NE(shell.find("X=" + std::to_string(row.x) + "\n"), std::string::npos) << shell;
        EXPECT_NE(shell.find("Y=" + std::to_string(row.y) + "\n"), std::string::npos) << shell;
        key(screen.name, "Escape", "'^In Vistello importieren$'");
        EXPECT_EQ(share.status(), 1) << share.errors();
    }
}
