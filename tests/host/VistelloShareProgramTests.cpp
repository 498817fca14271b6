#include "PlistFile.hpp"
#include "ProgramRun.hpp"
#include "TemporaryFolder.hpp"

#include <Foundation/NSFileManager.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string program = VISTELLO_SHARE_PROGRAM;
const std::string loadingLine = "Loading...\tWait while importing this file";
const std::string successLine = "Import Successful!\tYou can find this file in your Imported Music on Vistello.";
const std::string errorLine =
    "Ooops, something went wrong!\tThere was a problem while importing this file. Please try again.";

std::optional<NSDate> creationDate(const fs::path& path)
{
    auto attributes = NSFileManager::defaultManager()->attributesOfItemAtPath(path.string());
    if (!attributes) {
        return std::nullopt;
    }
    auto it = attributes->find(NSFileCreationDate);
    if (it == attributes->end() || it->second.date() == nullptr) {
        return std::nullopt;
    }
    return *it->second.date();
}

// The real program, headless, with its own data folder and English texts.
class VistelloShareProgramTest : public ::testing::Test {
protected:
    ProgramResult share(std::vector<std::string> arguments, std::vector<std::string> environment = {})
    {
        arguments.insert(arguments.begin(), "--headless");
        environment.insert(environment.end(), {"XDG_DATA_HOME=" + dataHome.path().string(), "LANGUAGE=en", "-DISPLAY",
                                               "-WAYLAND_DISPLAY", "-NSBUNDLE_MAIN_PATH"});
        return runProgram(program, arguments, environment);
    }

    fs::path folder() const { return dataHome.path() / "app-groups" / "group.com.vistello.app" / "imported-music"; }

    TemporaryFolder dataHome;
    TemporaryFolder shared;
};

}  // namespace

TEST_F(VistelloShareProgramTest, ImportsOneFileShowsLoadingThenSuccessAndEndsThroughTheCloseButton)
{
    const std::string source = shared.write("Song \xC3\xA9t\xC3\xA9.ogg", readFile(SAMPLE_AUDIO));
    TemporaryFolder snapshots;
    const NSDate before = NSDate::now();
    const auto result = share({"--auto-close", "--snapshot", snapshots.path().string(), source});
    const NSDate after = NSDate::now();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, successLine}));
    const fs::path copy = folder() / "Song \xC3\xA9t\xC3\xA9.ogg";
    EXPECT_EQ(readFile(copy), readFile(source));
    const auto created = creationDate(copy);
    ASSERT_TRUE(created);
    EXPECT_GE(created->timeIntervalSince1970(), std::floor(before.timeIntervalSince1970()));
    EXPECT_LE(created->timeIntervalSince1970(), after.timeIntervalSince1970());
    EXPECT_TRUE(fs::is_regular_file(snapshots.path() / "001.png"));
    EXPECT_TRUE(fs::is_regular_file(snapshots.path() / "002.png"));
    EXPECT_FALSE(fs::exists(snapshots.path() / "003.png"));
}

TEST_F(VistelloShareProgramTest, SharingTheSameFileAgainShowsSuccessAndLeavesTheFirstCopy)
{
    const std::string source = shared.write("tone.ogg", "first version");
    ASSERT_EQ(share({"--auto-close", source}).status, 0);
    const auto firstDate = creationDate(folder() / "tone.ogg");
    ASSERT_TRUE(firstDate);

    shared.write("tone.ogg", "second version, longer");
    const auto again = share({"--auto-close", source});

    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lines(again.out), (std::vector<std::string>{loadingLine, successLine}));
    EXPECT_EQ(readFile(folder() / "tone.ogg"), "first version");
    EXPECT_EQ(creationDate(folder() / "tone.ogg"), firstDate);
}

TEST_F(VistelloShareProgramTest, ImportsEveryFileOfTheShare)
{
    const std::string a = shared.write("a.ogg", "alpha");
    const std::string b = shared.write("b.mp3", "beta");
    const auto result = share({"--auto-close", a, b});

    EXPECT_EQ(result.status, 0) << result.err;
    const auto shown = lines(result.out);
    ASSERT_EQ(shown.size(), 2u);  // the second success equals the first, so the card shows nothing new
    EXPECT_EQ(shown.front(), loadingLine);
    EXPECT_EQ(shown.back(), successLine);
    EXPECT_EQ(readFile(folder() / "a.ogg"), "alpha");
    EXPECT_EQ(readFile(folder() / "b.mp3"), "beta");
}

TEST_F(VistelloShareProgramTest, EightFilesInOneShareImportConcurrentlyAndCleanly)
{
    std::vector<std::string> arguments{"--auto-close"};
    for (int i = 0; i < 8; ++i) {
        arguments.push_back(shared.write("track " + std::to_string(i) + ".ogg", std::string(4096 * (i + 1), char('a' + i))));
    }
    // One name twice: the second load finds it imported and still succeeds.
    arguments.push_back(arguments[1]);
    const auto result = share(arguments);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;  // reports under asan/tsan
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, successLine}));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(readFile(folder() / ("track " + std::to_string(i) + ".ogg")), std::string(4096 * (i + 1), char('a' + i)));
    }
}

TEST_F(VistelloShareProgramTest, AShareWithoutFilesStaysLoadingUntilTheTimeout)
{
    const auto result =
        share({"--auto-close", "--timeout", "0.5", "--text", "just words", "--url", "https://example.com/song"});

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine}));
    EXPECT_NE(result.err.find("0.5 seconds"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

TEST_F(VistelloShareProgramTest, AMissingPathShowsTheErrorState)
{
    const auto result = share({"--auto-close", (shared.path() / "not-there.ogg").string()});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, errorLine}));
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

TEST_F(VistelloShareProgramTest, AGroupTheBundleIsNotEntitledToImportsNothingButShowsSuccess)
{
    TemporaryFolder bundle;
    fs::copy(fs::path(VISTELLO_SHARE_BUNDLE) / "Resources", bundle.path() / "Resources", fs::copy_options::recursive);
    fs::copy(fs::path(VISTELLO_SHARE_BUNDLE) / "Entitlements.plist", bundle.path() / "Entitlements.plist");
    auto info = PropertyList::readFile(std::string(VISTELLO_SHARE_BUNDLE) + "/Info.plist");
    ASSERT_TRUE(info && info->dictionary());
    NSDictionary changed = *info->dictionary();
    changed["ApplicationGroups"] = PropertyList::Array{"group.someone.else"};
    writePlist(bundle, "Info.plist", changed);

    const auto result = share({"--auto-close", shared.write("tone.ogg", "x")}, {"NSBUNDLE_MAIN_PATH=" + bundle.path().string()});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, successLine}));
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

TEST_F(VistelloShareProgramTest, UnusableBundlesAndArgumentsFailWithAClearMessage)
{
    TemporaryFolder noInfo;
    TemporaryFolder unknownClass;
    writePlist(unknownClass, "Info.plist",
               NSDictionary{{"NSExtension", NSDictionary{{"NSExtensionPrincipalClass", "NoSuchController"}}}});
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string bundle;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no Info.plist", {}, noInfo.path().string(), "has no readable Info.plist"},
        {"unknown class", {}, unknownClass.path().string(), "unknown principal class \"NoSuchController\""},
        {"unknown option", {"--bogus"}, "", "unknown option --bogus"},
        {"timeout not a number", {"--timeout", "soon"}, "", "--timeout"},
        {"timeout not positive", {"--timeout", "0"}, "", "--timeout"},
        {"option without value", {"--text"}, "", "--text needs a value"},
        {"url without scheme", {"--url", "example.com"}, "", "--url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment;
        if (!c.bundle.empty()) {
            environment.push_back("NSBUNDLE_MAIN_PATH=" + c.bundle);
        }
        const auto result = share(c.arguments, environment);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }

    const auto help = share({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--text", "--url", "--headless", "--auto-close", "--timeout", "--snapshot"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}
