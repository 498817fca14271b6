#include "ProgramRun.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <Foundation/NSBundle.hpp>
#include <Foundation/RunLoop.hpp>
#include <ShareExtensionView.hpp>
#include <ShareExtensionViewController.hpp>
#include <UIKit/UIWindow.hpp>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>

using vistello::RunLoop;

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

// Where the close button's centre is in a card of `size` points showing `model`, as the program lays it out.
CGPoint closeButtonCentre(const ShareExtensionViewModel& model, CGSize size)
{
    auto card = ShareExtensionView::make(CGRectMake(0, 0, size.width, size.height));
    card->setModel(model);
    card->layoutIfNeeded();
    const CGRect b = card->closeButton()->bounds();
    const CGPoint centre = card->closeButton()->convertPointToView({b.midX(), b.midY()}, nullptr);
    card.reset();
    RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s);
    return centre;
}

// The size the card asks for as a window in `language`, measured as the program measures it: on its
// first state.
CGSize dialogSize(const std::string& language)
{
    ScopedEnvironment scope("LANGUAGE", language.c_str());
    auto card = ShareExtensionView::make();
    card->setModel(ShareExtensionViewController::loadingModel());
    const CGSize size = card->sizeThatFits({0, 0});
    card.reset();
    RunLoop::main().runUntil([] { return !UIView::hasRunningAnimations(); }, 5s);
    return size;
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

// A visible window's geometry as the window system has it, in the shell form of `xdotool
// getwindowgeometry --shell` (X=, Y=, WIDTH=, HEIGHT= lines); empty when there is no such window.
std::string windowGeometry(const std::string& display, const std::string& window, const fs::path& scratch)
{
    const fs::path output = scratch / "geometry";
    if (!xdotool(display, window, "getwindowgeometry --shell %1", output)) {
        return {};
    }
    return readFile(output);
}

// One value of that form (-1 when missing).
int geometryValue(const std::string& shell, const std::string& name)
{
    for (const auto& line : lines(shell)) {
        if (line.starts_with(name + "=")) {
            return std::stoi(line.substr(name.size() + 1));
        }
    }
    return -1;
}

CGSize windowSize(const std::string& display, const fs::path& scratch)
{
    const std::string shell = windowGeometry(display, englishTitle, scratch);
    return {double(geometryValue(shell, "WIDTH")), double(geometryValue(shell, "HEIGHT"))};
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

    const CGSize size = windowSize(display->name, share.scratch.path());
    ASSERT_TRUE(click(display->name, closeButtonCentre(ShareExtensionViewController::successModel(), size)));
    EXPECT_EQ(share.status(), 0) << share.errors();
    EXPECT_EQ(readFile(dataHome.path() / "app-groups/group.com.vistello.app/imported-music/tone.ogg"),
              readFile(source));
}

TEST_F(VistelloShareWindowTest, AClickWhileLoadingDoesNothing)
{
    WindowedShare share(display->name, dataHome.path(), {"--timeout", "4", "--text", "no file here"});
    ASSERT_TRUE(share.showedStates(1)) << share.errors();

    const CGSize size = windowSize(display->name, share.scratch.path());
    ASSERT_TRUE(click(display->name, closeButtonCentre(ShareExtensionViewController::loadingModel(), size)));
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

    const CGSize size = windowSize(display->name, share.scratch.path());
    ASSERT_TRUE(click(display->name, closeButtonCentre(ShareExtensionViewController::successModel(), size)));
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

// The window opens centred, sized to the card: the card's own size where the screen has room, at most 90%
// of the screen each way where it has not; titled with the product's name in the user's language.
TEST(VistelloShareWindowSize, FitsTheScreenItOpensOn)
{
    if (!installed("Xvfb") || !installed("xdotool")) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup installs both)";
    }
    NSBundle::setMainBundle(NSBundle::bundleWithPath(VISTELLO_SHARE_BUNDLE));
    const CGSize card = dialogSize("de");
    NSBundle::setMainBundle(nullptr);
    // A dialog, not a phone: wider than tall, and within a laptop screen as it is.
    ASSERT_GT(card.width, card.height);
    ASSERT_LT(card.height, 768 * 0.9);

    struct Row {
        int width, height;
    };
    // Laptop, netbook and large screens hold the card as it is; a very short one shrinks it to 90% of
    // its height, the width held at the readable minimum.
    for (const Row screenSize : {Row{1366, 768}, Row{1024, 600}, Row{2560, 1440}, Row{800, 240}}) {
        const std::string screenName = std::to_string(screenSize.width) + "x" + std::to_string(screenSize.height);
        SCOPED_TRACE(screenName);
        const CGSize expected = UIWindow::fittedSize(card, {double(screenSize.width), double(screenSize.height)});
        if (screenSize.height == 240) {
            EXPECT_EQ(expected.height, 216);
        } else {
            EXPECT_EQ(expected, card);
        }
        VirtualDisplay screen(screenName);
        ASSERT_FALSE(screen.name.empty()) << "Xvfb did not start";
        TemporaryFolder data;
        WindowedShare share(screen.name, data.path(), {"--timeout", "30", "--text", "no file here"}, "de");
        ASSERT_TRUE(share.showedStates(1)) << share.errors();
        const std::string shell = windowGeometry(screen.name, "'^In Vistello importieren$'", share.scratch.path());
        ASSERT_FALSE(shell.empty()) << "no window titled in German";
        EXPECT_EQ(geometryValue(shell, "WIDTH"), int(expected.width)) << shell;
        EXPECT_EQ(geometryValue(shell, "HEIGHT"), int(expected.height)) << shell;
        EXPECT_EQ(geometryValue(shell, "X"), (screenSize.width - int(expected.width)) / 2) << shell;
        EXPECT_EQ(geometryValue(shell, "Y"), (screenSize.height - int(expected.height)) / 2) << shell;
        key(screen.name, "Escape", "'^In Vistello importieren$'");
        EXPECT_EQ(share.status(), 1) << share.errors();
    }
}

// On a laptop's screen the card opens as a dialog window (what window managers give no maximise button
// and keep above its owner) exactly the card's size, centred.
TEST(VistelloShareWindowSize, IsADialogWindowTheCardsSize)
{
    if (!installed("Xvfb") || !installed("xdotool") || !installed("xprop")) {
        GTEST_SKIP() << "Xvfb, xdotool or xprop is not installed (scripts/setup installs them)";
    }
    NSBundle::setMainBundle(NSBundle::bundleWithPath(VISTELLO_SHARE_BUNDLE));
    const CGSize card = dialogSize("en");
    NSBundle::setMainBundle(nullptr);

    VirtualDisplay screen("1366x768");
    ASSERT_FALSE(screen.name.empty()) << "Xvfb did not start";
    TemporaryFolder data;
    WindowedShare share(screen.name, data.path(), {"--timeout", "30", "--text", "no file here"});
    ASSERT_TRUE(share.showedStates(1)) << share.errors();

    const fs::path found = share.scratch / "window";
    ASSERT_TRUE(xdotool(screen.name, englishTitle, "", found)) << "no window titled in English";
    const std::string id = lines(readFile(found)).front();
    const fs::path properties = share.scratch / "properties";
    const std::string xprop =
        "xprop -display " + screen.name + " -id " + id + " _NET_WM_WINDOW_TYPE >" + shellQuoted(properties) + " 2>&1";
    ASSERT_EQ(std::system(xprop.c_str()), 0) << readFile(properties);
    EXPECT_EQ(readFile(properties), "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG\n");

    const std::string shell = windowGeometry(screen.name, englishTitle, share.scratch.path());
    EXPECT_EQ(geometryValue(shell, "WIDTH"), int(card.width)) << shell;
    EXPECT_EQ(geometryValue(shell, "HEIGHT"), int(card.height)) << shell;
    EXPECT_EQ(geometryValue(shell, "X"), (1366 - int(card.width)) / 2) << shell;
    EXPECT_EQ(geometryValue(shell, "Y"), (768 - int(card.height)) / 2) << shell;
    key(screen.name, "Escape");
    EXPECT_EQ(share.status(), 1) << share.errors();
}

// The window's name is the product's name in the user's language in both properties window lists read:
// the UTF-8 one, and the legacy one as the window system defines it (Latin-1 where the name fits it,
// compound text where it does not), so that no list shows it garbled.
TEST(VistelloShareWindowNames, TheTitleIsInTheUsersLanguageInBothNameProperties)
{
    if (!installed("Xvfb") || !installed("xdotool") || !installed("xprop")) {
        GTEST_SKIP() << "Xvfb, xdotool or xprop is not installed (scripts/setup installs them)";
    }
    VirtualDisplay screen("1366x768");
    ASSERT_FALSE(screen.name.empty()) << "Xvfb did not start";
    const auto bundle = NSBundle::bundleWithPath(VISTELLO_SHARE_BUNDLE);
    struct Row {
        const char* language;
        const char* legacyType;
    };
    for (const Row row : {Row{"en", "STRING"}, Row{"de", "STRING"}, Row{"ar", "COMPOUND_TEXT"},
                          Row{"ru", "COMPOUND_TEXT"}, Row{"ja", "COMPOUND_TEXT"}}) {
        SCOPED_TRACE(row.language);
        std::string title;
        {
            ScopedEnvironment scope("LANGUAGE", row.language);
            title = bundle->localizedStringForKey("CFBundleDisplayName", "", "InfoPlist");
        }
        ASSERT_NE(title.find("Vistello"), std::string::npos) << title;
        TemporaryFolder data;
        WindowedShare share(screen.name, data.path(), {"--timeout", "30", "--text", "no file here"}, row.language);
        ASSERT_TRUE(share.showedStates(1)) << share.errors();

        const fs::path found = share.scratch / "window";
        ASSERT_TRUE(xdotool(screen.name, "Vistello", "", found)) << "no window named with the product";
        const std::string id = lines(readFile(found)).front();
        const fs::path properties = share.scratch / "properties";
        const std::string xprop = "LC_ALL=C.UTF-8 xprop -display " + screen.name + " -id " + id +
                                  " WM_NAME _NET_WM_NAME >" + shellQuoted(properties) + " 2>&1";
        ASSERT_EQ(std::system(xprop.c_str()), 0) << readFile(properties);
        std::string expected = "WM_NAME(";
        expected.append(row.legacyType).append(") = \"").append(title).append("\"\n");
        expected.append("_NET_WM_NAME(UTF8_STRING) = \"").append(title).append("\"\n");
        EXPECT_EQ(readFile(properties), expected);
        key(screen.name, "Escape", "Vistello");
        EXPECT_EQ(share.status(), 1) << share.errors();
    }
}
