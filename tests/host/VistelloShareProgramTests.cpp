/*
 * Runs the share program as a process of its own and judges it from outside: exit status, lines on
 * standard output, messages on standard error and files under a temporary XDG_DATA_HOME. Both
 * fixtures have a share() that assembles arguments and environment and hands them to runProgram(),
 * which returns once the program has ended. The first fixture serves ordinary shares, the close
 * button, timeouts and usage errors; the second runs a table of awkward sources and destinations
 * without root's rights. The statuses expected are 0 for success, 1 for unusable arguments or
 * bundles, 2 for time running out and 3 for a failed import.
 */
#include "PlistFile.hpp"
#include "ProgramRun.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <Foundation/NSFileManager.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

using vistello::PropertyList;

namespace fs = std::filesystem;

namespace {

const std::string program = VISTELLO_SHARE_PROGRAM;
// One state of the card is one line: its title, a tab and its text. The close button test also
// relies on the tab to tell these lines from other terminal output.
const std::string loadingLine = "Loading...\tWait while importing this file";
const std::string successLine = "Import Successful!\tYou can find this file in your Imported Music on Vistello.";
const std::string errorLine =
    "Ooops, something went wrong!\tThere was a problem while importing this file. Please try again.";

// Empty when the attributes cannot be read and also when they hold no creation date. Callers
// assert a value before comparing, since two empty results would count as equal.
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
    ProgramResult share(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                        const ProgramInput& input = ProgramInput::ended())
    {
        arguments.insert(arguments.begin(), "--headless");
        // The removal of NSBUNDLE_MAIN_PATH is added even when a caller sets that name.
        // commandLine() writes removals before assignments, so the caller's value survives while
        // one inherited from the surrounding shell is dropped. LANGUAGE=en comes after the
        // caller's entries and therefore wins over a LANGUAGE among them.
        environment.insert(environment.end(), {"XDG_DATA_HOME=" + dataHome.path().string(), "LANGUAGE=en", "-DISPLAY",
                                               "-WAYLAND_DISPLAY", "-NSBUNDLE_MAIN_PATH"});
        return runProgram(program, arguments, environment, 60, input);
    }

    fs::path folder() const { return dataHome.path() / "app-groups" / "group.com.vistello.app" / "imported-music"; }

    TemporaryFolder dataHome;
    TemporaryFolder shared;
};

} // namespace

TEST_F(VistelloShareProgramTest, ImportsOneFileShowsLoadingThenSuccessAndEndsThroughTheCloseButton)
{
    // The name holds a space and letters of two UTF-8 bytes each, so the shell quoting and the
    // copy's name are tested along with the contents.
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
    // The lower bound is rounded down because a file's date may be kept in whole seconds: with a
    // start at 100.7, a date of 100 lies before the start yet is right. The upper bound needs no
    // such care, as rounding down only moves the date away from it.
    EXPECT_GE(created->timeIntervalSince1970(), std::floor(before.timeIntervalSince1970()));
    EXPECT_LE(created->timeIntervalSince1970(), after.timeIntervalSince1970());
    // One picture for each state shown, numbered from 001: loading and success make two, so a
    // third would mean an extra render.
    EXPECT_TRUE(fs::is_regular_file(snapshots.path() / "001.png"));
    EXPECT_TRUE(fs::is_regular_file(snapshots.path() / "002.png"));
    EXPECT_FALSE(fs::exists(snapshots.path() / "003.png"));
}

// The headless lines are the card's texts as a person reads them: the word joiners that keep the words of
// the Chinese and Japanese strings whole on the card are no part of them.
TEST_F(VistelloShareProgramTest, HeadlessLinesAreTheTextsAsReadInEachLanguage)
{
    const std::string source = shared.write("tone.ogg", readFile(SAMPLE_AUDIO));
    struct Row {
        const char* language;
        const char* loading;
        const char* success;
    };
    const Row rows[] = {
        {"ja", "読み込み中…\tファイルをインポートしています。しばらくお待ちください",
         "インポートが完了しました！\tこのファイルはVistelloの「インポートしたミュージック」にあります。"},
        {"zh-Hans", "正在加载…\t正在导入此文件，请稍候",
         "导入成功！\t你可以在 Vistello 的“已导入的音乐”中找到此文件。"},
        {"ko", "불러오는 중...\t파일을 가져오는 동안 잠시 기다려 주세요",
         "가져오기 완료!\t이 파일은 Vistello의 ‘가져온 음악’에서 찾을 수 있습니다."},
    };
    // The data folder is not cleared between rows, so from the second row on the file is already
    // imported. That still counts as success and shows the same two states.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        // Calls runProgram() directly, because share() would append LANGUAGE=en after the row's
        // language and override it.
        const auto result =
            runProgram(program, {"--headless", "--auto-close", source},
                       {"XDG_DATA_HOME=" + dataHome.path().string(), std::string("LANGUAGE=") + row.language,
                        "-DISPLAY", "-WAYLAND_DISPLAY", "-NSBUNDLE_MAIN_PATH"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(lines(result.out), (std::vector<std::string>{row.loading, row.success}));
    }
}

TEST_F(VistelloShareProgramTest, SharingTheSameFileAgainShowsSuccessAndLeavesTheFirstCopy)
{
    const std::string source = shared.write("tone.ogg", "first version");
    ASSERT_EQ(share({"--auto-close", source}).status, 0);
    const auto firstDate = creationDate(folder() / "tone.ogg");
    ASSERT_TRUE(firstDate);

    // Bytes and length both differ from the first version, so writing over the imported copy would
    // show. Where the new bytes go is not asked here; the edges table has a row for a different
    // file under the same name.
    shared.write("tone.ogg", "second version, longer");
    const auto again = share({"--auto-close", source});

    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lines(again.out), (std::vector<std::string>{loadingLine, successLine}));
    EXPECT_EQ(readFile(folder() / "tone.ogg"), "first version");
    // An unchanged date also rules out that the first copy was removed and written again with the
    // same bytes.
    EXPECT_EQ(creationDate(folder() / "tone.ogg"), firstDate);
}

TEST_F(VistelloShareProgramTest, ImportsEveryFileOfTheShare)
{
    const std::string a = shared.write("a.ogg", "alpha");
    const std::string b = shared.write("b.mp3", "beta");
    const auto result = share({"--auto-close", a, b});

    EXPECT_EQ(result.status, 0) << result.err;
    const auto shown = lines(result.out);
    ASSERT_EQ(shown.size(), 2u); // the second success equals the first, so the card shows nothing new
    EXPECT_EQ(shown.front(), loadingLine);
    EXPECT_EQ(shown.back(), successLine);
    EXPECT_EQ(readFile(folder() / "a.ogg"), "alpha");
    EXPECT_EQ(readFile(folder() / "b.mp3"), "beta");
}

TEST_F(VistelloShareProgramTest, EightFilesInOneShareImportConcurrentlyAndCleanly)
{
    std::vector<std::string> arguments{"--auto-close"};
    for (int i = 0; i < 8; ++i) {
        // Each file has its own length and letter, from 4096 times 'a' for track 0 to 32768 times
        // 'h' for track 7. A copy that is cut short or mixed up with another therefore cannot
        // compare equal below.
        arguments.push_back(
            shared.write("track " + std::to_string(i) + ".ogg", std::string(4096 * (i + 1), char('a' + i))));
    }
    // One name twice: the second load finds it imported and still succeeds.
    arguments.push_back(arguments[1]);
    const auto result = share(arguments);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err; // reports under asan/tsan
    // Nine loads end in success but only one line follows the loading line, because a state equal
    // to the one on show prints nothing new.
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, successLine}));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(readFile(folder() / ("track " + std::to_string(i) + ".ogg")),
                  std::string(4096 * (i + 1), char('a' + i)));
    }
}

TEST_F(VistelloShareProgramTest, AShareWithoutFilesStaysLoadingUntilTheTimeout)
{
    // A text and a web address are valid things to share, so this is no usage error, but neither
    // starts an import. The card stays at loading, where it cannot be closed even with
    // --auto-close, and the half second runs out.
    const auto result =
        share({"--auto-close", "--timeout", "0.5", "--text", "just words", "--url", "https://example.com/song"});

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine}));
    EXPECT_NE(result.err.find("0.5 seconds"), std::string::npos) << result.err;
    // Not even an empty container may appear when there was nothing to import.
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

// Headless without --auto-close, the standard input is the close button: a line (Enter at a terminal) or
// the input's end presses it once it takes touches, however early it came; until then, or while the card
// cannot be closed, the program waits (here, for its timeout). An endless input without line breaks is
// read without ever stalling the program.
TEST_F(VistelloShareProgramTest, ALineOrTheEndOfTheInputPressesTheCloseButtonOnceItTakesTouches)
{
    const std::string source = shared.write("tone.ogg", readFile(SAMPLE_AUDIO));
    // Only the path is built; no file is written there, which makes the import fail.
    const std::string missing = (shared.path() / "not-there.ogg").string();
    const fs::path enter = shared.write("enter", "\n");
    const fs::path words = shared.write("words", "no line break here");
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        ProgramInput input;
        int status;
        std::vector<std::string> out;
    };
    // The status tells how the run ended and the lines tell what the card showed, and the two are
    // independent. With nobody pressing Enter, the import succeeds and the success line is
    // printed, yet the status is 2 because the card was not closed in time.
    const Row rows[] = {
        {"the input ends at once", {source}, ProgramInput::ended(), 0, {loadingLine, successLine}},
        {"Enter before the import finished", {source}, ProgramInput::from(enter), 0, {loadingLine, successLine}},
        {"words and then the end", {source}, ProgramInput::from(words), 0, {loadingLine, successLine}},
        {"the input ends, the file fails", {missing}, ProgramInput::ended(), 3, {loadingLine, errorLine}},
        {"nobody presses Enter", {"--timeout", "1", source}, ProgramInput::heldOpen(), 2, {loadingLine, successLine}},
        {"the card never takes touches",
         {"--timeout", "1", "--text", "just words"},
         ProgramInput::ended(),
         2,
         {loadingLine}},
        {"endless input without a line break",
         {"--timeout", "1", source},
         ProgramInput::from("/dev/zero"),
         2,
         {loadingLine, successLine}},
        // At a terminal, in its foreground: Enter, and a terminal nobody types at.
        {"Enter at a terminal", {source}, ProgramInput::from(enter).atTerminal(), 0, {loadingLine, successLine}},
        {"a terminal nobody types at",
         {"--timeout", "1", source},
         ProgramInput::heldOpen().atTerminal(),
         2,
         {loadingLine, successLine}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row without earlier copies, so the check of tone.ogg at the end proves this
        // row's import and not a previous one.
        fs::remove_all(dataHome.path() / "app-groups");
        const auto result = share(row.arguments, {}, row.input);
        EXPECT_EQ(result.status, row.status) << result.err;
        std::vector<std::string> shown;
        for (std::string line : lines(result.out)) {
            // A terminal ends lines with a carriage return and a newline. lines() splits at the
            // newline only, so the carriage return is still attached and has to go before the
            // comparison.
            if (row.input.terminal && line.ends_with('\r')) {
                line.pop_back(); // the terminal's line end
            }
            // At a terminal, standard error arrives here too (with a sanitizer's report at exit in those
            // builds), and so does the echo of the Enter typed: only the card's lines hold a tab.
            const bool terminalOnly = row.input.terminal && line.find('\t') == std::string::npos;
            if (!terminalOnly) {
                shown.push_back(line);
            }
        }
        EXPECT_EQ(shown, row.out) << result.out << result.err;
        // Rows that end in the error or loading line have no copy to compare. Every row expects at
        // least the loading line, so back() has an element to return.
        if (row.out.back() == successLine) {
            EXPECT_EQ(readFile(folder() / "tone.ogg"), readFile(source));
        }
    }
}

TEST_F(VistelloShareProgramTest, AMissingPathShowsTheErrorState)
{
    const auto result = share({"--auto-close", (shared.path() / "not-there.ogg").string()});

    EXPECT_EQ(result.status, 3) << result.err; // completed, but the file was not imported
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, errorLine}));
    // A source that cannot be found must not leave an empty container behind either.
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

TEST_F(VistelloShareProgramTest, AGroupTheBundleIsNotEntitledToImportsNothingAndShowsTheError)
{
    TemporaryFolder bundle;
    // The bundle is put together from the real one's resources and entitlements, and only
    // Info.plist is altered. The group it asks for then no longer agrees with the entitlements,
    // which is the one fault under test.
    fs::copy(fs::path(VISTELLO_SHARE_BUNDLE) / "Resources", bundle.path() / "Resources", fs::copy_options::recursive);
    fs::copy(fs::path(VISTELLO_SHARE_BUNDLE) / "Entitlements.plist", bundle.path() / "Entitlements.plist");
    auto info = PropertyList::readFile(std::string(VISTELLO_SHARE_BUNDLE) + "/Info.plist");
    ASSERT_TRUE(info && info->dictionary());
    NSDictionary changed = *info->dictionary();
    changed["ApplicationGroups"] = PropertyList::Array{"group.someone.else"};
    writePlist(bundle, "Info.plist", changed);

    const auto result =
        share({"--auto-close", shared.write("tone.ogg", "x")}, {"NSBUNDLE_MAIN_PATH=" + bundle.path().string()});

    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, errorLine}));
    EXPECT_FALSE(fs::exists(dataHome.path() / "app-groups"));
}

TEST_F(VistelloShareProgramTest, UnusableBundlesAndArgumentsFailWithAClearMessage)
{
    TemporaryFolder noInfo;
    TemporaryFolder unknownClass;
    // The plist itself is readable and names a principal class, so the run gets past the
    // missing-plist message and fails at looking up the class.
    writePlist(unknownClass, "Info.plist",
               NSDictionary{{"NSExtension", NSDictionary{{"NSExtensionPrincipalClass", "NoSuchController"}}}});
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string bundle;
        std::string message;
    };
    // The file a.ogg does not exist, but the first two cases expect the bundle's fault to be
    // reported, so the bundle has to be examined before the paths. An empty bundle field leaves
    // the program with its own bundle.
    const std::vector<Case> cases{
        {"no Info.plist", {"a.ogg"}, noInfo.path().string(), "has no readable Info.plist"},
        {"unknown class", {"a.ogg"}, unknownClass.path().string(), "unknown principal class \"NoSuchController\""},
        {"nothing to share",
         {"--auto-close"},
         "",
         "nothing to share: give one or more PATHs, --text TEXT or --url URL"},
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
        // These faults are found before a card is shown, so not even the loading line may be
        // printed.
        EXPECT_TRUE(result.out.empty()) << result.out;
    }

    // share() puts --headless in front here too; help and version must still be answered, with
    // status 0 and without anything to share.
    const auto help = share({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--text", "--url", "--headless", "--auto-close", "--timeout", "--snapshot", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const auto version = share({"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix: the output has to begin with the program's name and major version 1.
    EXPECT_EQ(version.out.rfind("vistello-share 1.", 0), 0u) << version.out;
}

namespace {

// Everything a user meets on the way in and out, through the real program run by an ordinary user (when
// the suite itself runs as root, the program is started as "nobody" on folders handed to it): root passes
// every permission check and would hide the faults these rows are about.
class VistelloShareEdgesTest : public ::testing::Test {
protected:
    // The same number appears as text in the setpriv options of share(); the two must stay equal,
    // or the program would run as a user who does not own the folders.
    static constexpr unsigned kNobody = 65534;

    // Fresh folders for one row.
    void newScene()
    {
        // Replacing the scene also releases the previous one with its folders. Paths taken from
        // the old scene must not be used after this.
        scene = std::make_unique<Scene>();
        for (const auto* folder : {&scene->dataHome, &scene->shared, &scene->outside}) {
            handOver(folder->path());
        }
    }

    // Gives `path` to the user the program runs as (no-op unless the suite runs as root).
    void handOver(const fs::path& path) const
    {
        if (asRoot) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
        }
    }

    // `limits` are prlimit's options (the program then runs under them); `bundle` a main bundle folder.
    ProgramResult share(const std::vector<std::string>& paths, const std::string& home,
                        const std::vector<std::string>& limits = {}, const std::string& bundle = {})
    {
        // The double dash ends the options, so a shared path that begins with a dash would still
        // be taken as a path.
        std::vector<std::string> arguments{"--headless", "--auto-close", "--timeout", "60", "--"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        std::vector<std::string> environment{"XDG_DATA_HOME=" + home, "LANGUAGE=en", "-DISPLAY", "-WAYLAND_DISPLAY",
                                             bundle.empty() ? "-NSBUNDLE_MAIN_PATH" : "NSBUNDLE_MAIN_PATH=" + bundle};
        std::string command = program;
        if (!limits.empty()) {
            // Both inserts go to the front, so the later one ends up first: prlimit is followed by
            // its limits, then the program, then the program's own arguments.
            arguments.insert(arguments.begin(), program);
            arguments.insert(arguments.begin(), limits.begin(), limits.end());
            command = "prlimit";
        }
        if (!asRoot) {
            return runProgram(command, arguments, environment);
        }
        // setpriv drops root and then starts the rest, for example setpriv with its options,
        // prlimit, --fsize=1048576, the program. The output files are opened by the shell in
        // runProgram() before that, so the program can write to them without owning them.
        arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", command});
        return runProgram("setpriv", arguments, environment);
    }

    // A copy of the program's bundle whose Info.plist or Entitlements.plist `edit` may change.
    std::string bundleWith(const std::function<void(const fs::path&)>& edit) const
    {
        // The copy lies beside the outside folder and not in it. The loop deletes the bundle
        // before it compares the outside folder with its earlier contents, so a bundle inside
        // would look like a change. Being outside the scene's folders, it is also not removed with
        // them.
        const fs::path bundle =
            scene->outside.path().parent_path() / (scene->outside.path().filename().string() + "-bundle");
        fs::remove_all(bundle);
        fs::copy(fs::path(VISTELLO_SHARE_BUNDLE), bundle, fs::copy_options::recursive);
        edit(bundle);
        return bundle.string();
    }

    // Every item beneath `folder` (links not followed): its kind, and its bytes or its link's text.
    static std::map<std::string, std::string> contentsOf(const fs::path& folder)
    {
        std::map<std::string, std::string> items;
        std::error_code ec;
        // An error ends the walk quietly, so a folder that does not exist gives an empty map.
        // Callers therefore see a missing folder and an empty one as the same.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().lexically_relative(folder).string();
            // Has to be asked before is_regular_file(), which follows links: a link to a file
            // would otherwise be recorded as the file's bytes, and a swapped or copied link would
            // go unnoticed.
            if (it->is_symlink()) {
                items[name] = "link to " + fs::read_symlink(it->path()).string();
            } else if (it->is_regular_file()) {
                items[name] = "file " + readFile(it->path());
            } else {
                items[name] = "other";
            }
        }
        return items;
    }

    std::string write(const std::string& name, const std::string& contents, fs::perms mode) const
    {
        std::string path = scene->shared.write(name, contents);
        handOver(path);
        // The mode is set last, since 0444 or 0 would keep an ordinary user from writing the
        // contents.
        fs::permissions(path, mode);
        return path;
    }

    void makeFolder(const fs::path& path) const
    {
        // Parents made on the way keep the suite's user; only the last folder is handed over. For
        // imported-music that means the program may write there but, when the suite is root, does
        // not own the folders above.
        fs::create_directories(path);
        handOver(path);
    }

    void link(const fs::path& at) const
    {
        makeFolder(at.parent_path());
        // The link leads to the outside folder, so a program that followed it would leave its
        // files there. The loop sees that by comparing the outside contents before and after the
        // run.
        fs::create_directory_symlink(scene->outside.path(), at);
        if (asRoot) {
            // lchown changes the link itself; chown, as in handOver(), would follow it and change
            // the outside folder.
            ASSERT_EQ(::lchown(at.c_str(), kNobody, kNobody), 0);
        }
    }

    fs::path group() const { return scene->dataHome.path() / "app-groups" / "group.com.vistello.app"; }

    // Kept together so that one assignment replaces all three. The program is given dataHome to
    // write to and shared to read from, while the contents of outside must be the same after a run
    // as before it.
    struct Scene {
        TemporaryFolder dataHome;
        TemporaryFolder shared;
        TemporaryFolder outside;
    };
    const bool asRoot = ::geteuid() == 0;
    std::unique_ptr<Scene> scene;
};

TEST_F(VistelloShareEdgesTest, HostileAndOrdinarySourcesAndDestinations)
{
    const std::string tone = readFile(SAMPLE_AUDIO);
    using Causes = std::vector<std::string>;
    struct Row {
        const char* name;
        // A function and not a list, because the files have to be made anew in the fresh scene of
        // every run.
        std::function<std::vector<std::string>()> arrange; // the paths to share
        int status;
        // Left empty where the lines depend on which load ends first; the loop then checks only
        // that the last line is the error.
        std::vector<std::string> shown;
        // Compared as an exact set, so an empty list means that nothing at all may remain in the
        // folder, hidden work files included. Names that arrange() put there itself have to be
        // listed too.
        std::vector<std::string> imported; // names that must land in imported-music
        // The stderr lines naming failed files, given the shared paths (order free: loads run at once).
        std::function<Causes(const std::vector<std::string>& paths)> causes = [](const auto&) { return Causes{}; };
        std::function<void()> check = [] {};                               // what else must hold afterwards
        // An empty function means that no thread is started. A function given here has to watch
        // stop, since the loop joins the thread after the program has ended.
        std::function<void(const std::atomic<bool>& stop)> meanwhile = {}; // done while the program runs
        std::vector<std::string> limits = {};                              // prlimit's options for the run
        std::function<std::string()> bundle = [] { return std::string(); };
        int runs = 1; // a race is run again and again, a bounded number of times
    };
    const auto failed = [](const std::string& path, const std::string& cause) {
        return "vistello-share: could not import " + path + ": " + cause;
    };
    // A function and not a string, because the rows are built before the first newScene() and
    // group() needs a scene. The other helpers that use the scene are called only from within the
    // rows' own functions for the same reason.
    const auto musicFolder = [&] { return (group() / "imported-music").string(); };
    const auto linkInTheWay = [](const fs::path& at) {
        return "finding a symbolic link in the way at " + at.string() + ": Too many levels of symbolic links";
    };
    // The rows' functions hold references to tone and to the helpers above, so these must stay
    // alive until the loop has ended.
    const std::vector<Row> rows{
        {"ordinary file",
         [&] { return std::vector<std::string>{write("a.ogg", tone, fs::perms(0644))}; },
         0,
         {loadingLine, successLine},
         {"a.ogg"}},
        {"read-only source 0444",
         [&] { return std::vector<std::string>{write("ro.ogg", tone, fs::perms(0444))}; },
         0,
         {loadingLine, successLine},
         {"ro.ogg"}},
        {"owner-only read-only source 0400",
         [&] { return std::vector<std::string>{write("mine.ogg", tone, fs::perms(0400))}; },
         0,
         {loadingLine, successLine},
         {"mine.ogg"}},
        {"unreadable source 0000",
         [&] { return std::vector<std::string>{write("locked.ogg", tone, fs::perms(0))}; },
         3,
         {loadingLine, errorLine},
         {},
         [&](const auto& paths) { return Causes{failed(paths[0], "opening " + paths[0] + ": Permission denied")}; }},
        {"a name already imported is no failure",
         [&] {
             makeFolder(group() / "imported-music");
             const std::string kept = (group() / "imported-music" / "same.ogg").string();
             std::ofstream(kept) << tone; // what stays there is checked elsewhere; here: no failure told
             handOver(kept);
             return std::vector<std::string>{write("same.ogg", tone, fs::perms(0644))};
         },
         0,
         {loadingLine, successLine},
         {"same.ogg"}},
        {"read-only imported-music folder",
         [&] {
             makeFolder(group() / "imported-music");
             // The folder can still be entered and listed but takes no new files, so the failure
             // comes at creating the copy and not at finding the folder.
             fs::permissions(group() / "imported-music", fs::perms(0555));
             return std::vector<std::string>{write("ro-folder.ogg", tone, fs::perms(0644))};
         },
         3,
         {loadingLine, errorLine},
         {},
         [&](const auto& paths) {
             return Causes{failed(paths[0], "creating a file in " + musicFolder() + ": Permission denied")};
         }},
        {"link at app-groups",
         [&] {
             // This row and the next two put the link at app-groups, at the container and at
             // imported-music in turn. Each time the message must name the level where the link
             // stands, and nothing may reach the folder behind it.
             link(scene->dataHome.path() / "app-groups");
             return std::vector<std::string>{write("l1.ogg", tone, fs::perms(0644))};
         },
         3,
         {loadingLine, errorLine},
         {},
         [&](const auto& paths) {
             return Causes{failed(paths[0], linkInTheWay(scene->dataHome.path() / "app-groups"))};
         }},
        {"link at the container",
         [&] {
             link(group());
             return std::vector<std::string>{write("l2.ogg", tone, fs::perms(0644))};
         },
         3,
         {loadingLine, errorLine},
         {},
         [&](const auto& paths) { return Causes{failed(paths[0], linkInTheWay(group()))}; }},
        {"link at imported-music",
         [&] {
             makeFolder(group());
             link(group() / "imported-music");
             return std::vector<std::string>{write("l3.ogg", tone, fs::perms(0644))};
         },
         3,
         {loadingLine, errorLine},
         {},
         [&](const auto& paths) { return Causes{failed(paths[0], linkInTheWay(group() / "imported-music"))}; }},
        {"folder",
         [&] {
             // The file lies two levels down, so the copy has to include nested folders. The loop
             // reads disc/b.ogg back to prove it.
             write("Album/disc/b.ogg", tone, fs::perms(0644));
             return std::vector<std::string>{(scene->shared.path() / "Album").string()};
         },
         0,
         {loadingLine, successLine},
         {"Album"}},
        {"container cannot be made",
         [&] {
             // app-groups does not exist yet in a new scene, and a data home without write
             // permission keeps the program from making it. The loop restores the mode so that the
             // folder can be deleted.
             fs::permissions(scene->dataHome.path(), fs::perms(0555));
             return std::vector<std::string>{write("m.ogg", tone, fs::perms(0644))};
         },
         3,
         {loadingLine, errorLine},
         {},
         [&](const auto& paths) {
             return Causes{failed(paths[0], "creating the folder " + (scene->dataHome.path() / "app-groups").string() +
                                                ": Permission denied")};
         }},
        {.name = "a name holding a newline tells one line, quoted",
         .arrange =
             [&] {
                 // The part after the newline reads like a message about another file. Printed as
                 // it stands, it would become a line of its own, and the loop, which collects the
                 // lines that say "could not import", would count one too many.
                 return std::vector<std::string>{
                     (scene->shared.path() / "gone\nvistello-share: could not import forged.ogg").string()};
             },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {},
         .causes =
             [&](const auto& paths) {
                 const auto quoted = [](std::string text) {
                     const auto at = text.find('\n');
                     // Turns the newline into a backslash and an n and puts quotes around the
                     // whole. The text must contain a newline: without one, replace() would be
                     // given a position past the end and throw. Path and cause are quoted
                     // separately, as both contain the name.
                     return "\"" + text.replace(at, 1, "\\n") + "\"";
                 };
                 return Causes{failed(quoted(paths[0]), quoted("opening " + paths[0] + ": No such file or directory"))};
             }},
        {.name = "a link swapped with a link to an outside secret while the folder is copied",
         .arrange =
             [&] {
                 std::ofstream(scene->outside.path() / "secret.ogg") << "SECRET";
                 // evil.ogg is a link, like mid.ogg, so that the two can trade places. The secret
                 // itself stays where it is.
                 fs::create_symlink(scene->outside.path() / "secret.ogg", scene->outside.path() / "evil.ogg");
                 const auto race = scene->shared.path() / "Race";
                 write("Race/real.ogg", tone, fs::perms(0644));
                 // The link holds a full path, so it means the same from either folder. The check
                 // below expects the text "real.ogg" alone, which means that the copy's links are
                 // written relative to the copied folder.
                 fs::create_symlink(race / "real.ogg", race / "mid.ogg");
                 // Many links through the one that is swapped: each is a chance to be checked inside
                 // and read outside.
                 for (int i = 0; i < 100; ++i) {
                     fs::create_symlink(race / "mid.ogg", race / ("link " + std::to_string(i) + ".ogg"));
                 }
                 return std::vector<std::string>{race.string()};
             },
         .status = 0,
         .shown = {loadingLine, successLine},
         .imported = {"Race"},
         .check =
             [&] {
                 // Whatever a link was when it was read: the inside file or a link on the way to it,
                 // never the secret.
                 for (const auto& [name, item] : contentsOf(group() / "imported-music" / "Race")) {
                     EXPECT_TRUE(item == "file " + tone || item == "link to real.ogg" || item == "link to mid.ogg")
                         << name << ": " << item;
                 }
             },
         .meanwhile =
             [&](const std::atomic<bool>& stop) {
                 // The exchange is a single step, so mid.ogg is never missing: it leads either to
                 // the inside file or to the secret. If the stop comes after 5 swaps, a sixth is
                 // made. Otherwise evil.ogg would end up leading to the inside file and the
                 // comparison of the outside folder would fail.
                 const auto inside = scene->shared.path() / "Race" / "mid.ogg";
                 const auto outside = scene->outside.path() / "evil.ogg";
                 // An even number of swaps, so that both links end where they began.
                 for (long swaps = 0; !stop || swaps % 2 != 0; ++swaps) {
                     ::renameat2(AT_FDCWD, inside.c_str(), AT_FDCWD, outside.c_str(), RENAME_EXCHANGE);
                 }
             },
         .runs = 30},
        {.name = "a ladder of links, two to each next level, 20 levels deep",
         .arrange =
             [&] {
                 fs::path level = scene->shared.path() / "Ladder";
                 write("Ladder/f.ogg", std::string(64 << 10, 'f'), fs::perms(0644));
                 for (int i = 0; i < 20; ++i) {
                     const std::string next = "d" + std::to_string(i);
                     // Each level offers three ways down: the real folder and the links x and y to
                     // it. A copy that followed the links would have to make 3 to the power of 20,
                     // about 3.5 billion, folders at the bottom level.
                     makeFolder(level / next);
                     // The target is a bare name, resolved from the folder the link is in. The
                     // same text is therefore right in the copy, which is what lets the check
                     // compare source and copy as equal.
                     fs::create_directory_symlink(next, level / "x");
                     fs::create_directory_symlink(next, level / "y");
                     level /= next;
                 }
                 return std::vector<std::string>{(scene->shared.path() / "Ladder").string()};
             },
         .status = 0,
         .shown = {loadingLine, successLine},
         .imported = {"Ladder"},
         .check =
             [&] {
                 // The source's shape and size: one file, the links made again as links.
                 EXPECT_EQ(contentsOf(group() / "imported-music" / "Ladder"),
                           contentsOf(scene->shared.path() / "Ladder"));
             }},
        {.name = "a folder that holds the container",
         .arrange = [&] { return std::vector<std::string>{scene->dataHome.path().string()}; },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {},
         .causes =
             [&](const auto& paths) {
                 // The target lies within the source, so the copy would become part of what is
                 // being copied. The refusal has to come before anything is made in
                 // imported-music, as no names are expected there.
                 return Causes{failed(paths[0], "importing the folder " + paths[0] + ": it holds " + musicFolder() +
                                                    ", where it would be copied")};
             }},
        {.name = "a folder inside imported-music",
         .arrange =
             [&] {
                 // The shared folder is already in the place where imports go. Only "Old", made
                 // here, may be found afterwards; an "Album" beside it would mean that the copy
                 // was made after all.
                 makeFolder(group() / "imported-music" / "Old" / "Album");
                 return std::vector<std::string>{(group() / "imported-music" / "Old" / "Album").string()};
             },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {"Old"},
         .causes =
             [&](const auto& paths) {
                 return Causes{failed(paths[0], "importing the folder " + paths[0] + ": it lies inside " +
                                                    musicFolder() + ", where it would be copied")};
             }},
        {.name = "a file-size limit below the file's size",
         .arrange =
             [&] {
                 // Both files have 5 MiB, 5242880 bytes, against a limit of 1048576. One is shared
                 // by itself and the other through its folder, because the messages differ: only
                 // the first names the target folder. Neither may leave a partial copy.
                 return std::vector<std::string>{
                     write("big.ogg", std::string(5 << 20, 'b'), fs::perms(0644)),
                     (fs::path(write("Big/big.ogg", std::string(5 << 20, 'b'), fs::perms(0644))).parent_path())
                         .string()};
             },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {},
         .causes =
             [&](const auto& paths) {
                 return Causes{failed(paths[0], "copying " + paths[0] + " into " + musicFolder() + ": File too large"),
                               failed(paths[1], "copying " + paths[1] + "/big.ogg: File too large")};
             },
         .limits = {"--fsize=1048576"}},
        {.name = "a source cut short while it is copied",
         .arrange =
             [&] { return std::vector<std::string>{write("cut.ogg", std::string(64 << 20, 'c'), fs::perms(0644))}; },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {},
         .causes =
             [&](const auto& paths) {
                 return Causes{failed(paths[0], "copying " + paths[0] + " into " + musicFolder() +
                                                    ": the file changed while it was being copied")};
             },
         .meanwhile =
             [&](const std::atomic<bool>& stop) {
                 const auto path = scene->shared.path() / "cut.ogg";
                 // Cuts off one byte at a time, starting from 64 MiB, so that the size keeps
                 // changing for as long as the program may be reading. The loop ends at the stop
                 // or at size 0, whichever comes first.
                 for (auto size = fs::file_size(path); !stop && size > 0;) {
                     fs::resize_file(path, --size);
                 }
             }},
        {.name = "a dangling link under the shared file's name",
         .arrange =
             [&] {
                 makeFolder(group() / "imported-music");
                 // The link's target does not exist, so a check that follows links would take the
                 // name for free. The name must count as taken: the copy becomes "tone (2).ogg",
                 // the link stays, and no nowhere.ogg may appear through it.
                 fs::create_symlink("nowhere.ogg", group() / "imported-music" / "tone.ogg");
                 return std::vector<std::string>{write("tone.ogg", tone, fs::perms(0644))};
             },
         .status = 0,
         .shown = {loadingLine, successLine},
         .imported = {"tone.ogg", "tone (2).ogg"},
         .check =
             [&] {
                 EXPECT_EQ(fs::read_symlink(group() / "imported-music" / "tone.ogg"), "nowhere.ogg");
                 EXPECT_EQ(readFile(group() / "imported-music" / "tone (2).ogg"), tone);
             }},
        {.name = "a different file under the shared file's name",
         .arrange =
             [&] {
                 makeFolder(group() / "imported-music");
                 std::ofstream(group() / "imported-music" / "tone-440hz.ogg") << "an older recording";
                 handOver(group() / "imported-music" / "tone-440hz.ogg");
                 // The file is shared from the subfolder d1, so the shared folder itself has no
                 // tone-440hz.ogg. That keeps the loop's general comparison by name from setting
                 // the new recording against the older one; the check above all compares both
                 // copies itself.
                 return std::vector<std::string>{write("d1/tone-440hz.ogg", tone, fs::perms(0644))};
             },
         .status = 0,
         .shown = {loadingLine, successLine},
         .imported = {"tone-440hz.ogg", "tone-440hz (2).ogg"},
         .check =
             [&] {
                 EXPECT_EQ(readFile(group() / "imported-music" / "tone-440hz.ogg"), "an older recording");
                 EXPECT_EQ(readFile(group() / "imported-music" / "tone-440hz (2).ogg"), tone);
             }},
        {.name = "a user's files named like work files beside a dead writer's leftover",
         .arrange =
             [&] {
                 makeFolder(group() / "imported-music");
                 const auto own = group() / "imported-music" / ".unnamed-usersownfile00000";
                 const auto dead = group() / "imported-music" / ".unnamed-deadwriter0000000";
                 std::ofstream(own) << "the user's own";
                 std::ofstream(dead) << "half a copy";
                 const std::string mark = "import in progress";
                 // The attribute tells the leftover from the user's file, as both names have the
                 // same form. The marked file must be gone afterwards and the unmarked one kept
                 // with its contents. EXPECT is used because ASSERT returns without a value, which
                 // a function that returns one does not allow.
                 EXPECT_EQ(::setxattr(dead.c_str(), "user.vistello.unfinished", mark.data(), mark.size(), 0), 0);
                 handOver(own);
                 handOver(dead);
                 return std::vector<std::string>{write("a.ogg", tone, fs::perms(0644)),
                                                 write(".unnamed-sharedbyuser0000", tone, fs::perms(0644))};
             },
         .status = 0,
         .shown = {loadingLine, successLine},
         .imported = {"a.ogg", ".unnamed-sharedbyuser0000", ".unnamed-usersownfile00000"},
         .check =
             [&] { EXPECT_EQ(readFile(group() / "imported-music" / ".unnamed-usersownfile00000"), "the user's own"); }},
        {.name = "a deeply nested Entitlements.plist",
         .arrange = [&] { return std::vector<std::string>{write("deep.ogg", tone, fs::perms(0644))}; },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {},
         .causes =
             [&](const auto& paths) {
                 return Causes{failed(paths[0], "finding the container of the application group "
                                                "group.com.vistello.app: the bundle has no readable Entitlements.plist "
                                                "(missing, damaged or nested too deeply)")};
             },
         .bundle =
             [&] {
                 return bundleWith([](const fs::path& bundle) {
                     // Opening the stream empties the copied plist first. The arrays are opened
                     // 200000 deep and never closed, and the program has to answer with its usual
                     // error and status 3 instead of crashing while it reads them.
                     std::ofstream out(bundle / "Entitlements.plist");
                     out << "<?xml version=\"1.0\"?><plist version=\"1.0\">";
                     for (int i = 0; i < 200000; ++i) {
                         out << "<array>";
                     }
                 });
             }},
        {.name = "ApplicationGroups given as a text",
         .arrange = [&] { return std::vector<std::string>{write("text.ogg", tone, fs::perms(0644))}; },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {},
         .causes =
             [&](const auto& paths) {
                 return Causes{failed(paths[0], "importing " + paths[0] +
                                                    ": \"ApplicationGroups\" in the bundle's Info.plist is not "
                                                    "an array of texts")};
             },
         .bundle =
             [&] {
                 return bundleWith([](const fs::path& bundle) {
                     auto info = PropertyList::readFile((bundle / "Info.plist").string());
                     ASSERT_TRUE(info && info->dictionary());
                     NSDictionary changed = *info->dictionary();
                     // The group's name is the right one, but it is a plain text where an array of
                     // texts is called for. The program must say so and not accept the text as if
                     // it were a list of one.
                     changed["ApplicationGroups"] = "group.com.vistello.app";
                     std::ofstream(bundle / "Info.plist") << PropertyList(changed).toXML();
                 });
             }},
        {.name = "a FIFO",
         .arrange =
             [&] {
                 const auto pipe = scene->shared.path() / "pipe.ogg";
                 // Nobody writes to this FIFO, and a plain open for reading would wait for a
                 // writer. The program has to find out what it is without waiting, or the run
                 // would end by its timeout and not with status 3.
                 EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
                 handOver(pipe);
                 return std::vector<std::string>{pipe.string()};
             },
         .status = 3,
         .shown = {loadingLine, errorLine},
         .imported = {},
         .causes =
             [&](const auto& paths) {
                 return Causes{failed(paths[0], "opening " + paths[0] + ": not a regular file but a FIFO")};
             }},
        {"one file imported, one missing: the error stays",
         [&] {
             // The missing file is likely to fail while the larger one is still being copied, so a
             // success can come after the error. The good file must be imported all the same, and
             // the error must stay on the card.
             return std::vector<std::string>{(scene->shared.path() / "missing.ogg").string(),
                                             write("good.ogg", std::string(1 << 20, 'g'), fs::perms(0644))};
         },
         3,
         {},
         {"good.ogg"},
         [&](const auto& paths) {
             return Causes{failed(paths[0], "opening " + paths[0] + ": No such file or directory")};
         }},
    };
    for (const auto& row : rows) {
        for (int run = 0; run < row.runs; ++run) {
            SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(run + 1));
            newScene();

            // The order matters: arrange() may put files into the outside folder, so its contents
            // are recorded only afterwards, and still before the thread or the program can change
            // anything.
            const auto paths = row.arrange();
            const std::string bundle = row.bundle();
            const auto outsideBefore = contentsOf(scene->outside.path());
            std::atomic<bool> stop = false;
            std::thread meanwhile;
            if (row.meanwhile) {
                // Started before the program, so the changes are already under way when it first
                // looks at the files.
                meanwhile = std::thread([&] { row.meanwhile(stop); });
            }
            const auto result = share(paths, scene->dataHome.path().string(), row.limits, bundle);
            // The thread uses the row, the stop flag and the scene, and it changes the folders
            // compared below. It has to be stopped and joined before any of these are checked or
            // released.
            stop = true;
            if (meanwhile.joinable()) {
                meanwhile.join();
            }
            if (!bundle.empty()) {
                fs::remove_all(bundle);
            }
            fs::permissions(scene->dataHome.path(), fs::perms(0755)); // so that the folders can be removed again
            if (fs::exists(group() / "imported-music")) {
                fs::permissions(group() / "imported-music", fs::perms(0755));
            }

            EXPECT_EQ(result.status, row.status) << result.err;
            // The order is left free because loads run at once, but repeats count: a failure told
            // twice does not match one expected line.
            std::multiset<std::string> told;
            for (const auto& line : lines(result.err)) {
                if (line.find("could not import") != std::string::npos) {
                    told.insert(line);
                }
            }
            const auto causes = row.causes(paths);
            EXPECT_EQ(told, std::multiset<std::string>(causes.begin(), causes.end())) << result.err;
            const auto shown = lines(result.out);
            if (!row.shown.empty()) {
                EXPECT_EQ(shown, row.shown);
            } else {
                ASSERT_FALSE(shown.empty());
                EXPECT_EQ(shown.back(), errorLine); // a later success never replaces an error
            }
            EXPECT_EQ(contentsOf(scene->outside.path()), outsideBefore) << "written through a link";
            std::set<std::string> names;
            std::error_code ec;
            // A folder that was never made sets the error code and leaves the set empty, which is
            // what rows without imports expect.
            for (fs::directory_iterator it(group() / "imported-music", ec), end; !ec && it != end; it.increment(ec)) {
                names.insert(it->path().filename().string());
            }
            EXPECT_EQ(names, std::set<std::string>(row.imported.begin(), row.imported.end()));
            for (const auto& name : row.imported) {
                // Compares bytes only where a shared file has the same name as an import. The
                // dangling link is left out, as there is nothing behind it to read, and names such
                // as "tone (2).ogg" have no source of that name; the rows' own checks cover those.
                if (fs::is_regular_file(scene->shared.path() / name) &&
                    !fs::is_symlink(group() / "imported-music" / name)) {
                    EXPECT_EQ(readFile(group() / "imported-music" / name), readFile(scene->shared.path() / name))
                        << name;
                }
                if (fs::exists(scene->shared.path() / name / "disc")) {
                    EXPECT_EQ(readFile(group() / "imported-music" / name / "disc/b.ogg"), tone) << name;
                }
            }
            row.check();
        }
    }
}

} // namespace

// Every way out while imports are still running, many times over: no crash, no sanitizer report, the
// documented status, and in the folder only whole copies (a copy cut off halfway never shows). Bounded by
// a count of runs, not by time.
TEST_F(VistelloShareProgramTest, EveryWayOutWhileImportsRunIsOrderly)
{
    std::vector<std::string> files;
    for (int i = 0; i < 16; ++i) {
        // Every file is 256 KiB of its own letter, 'a' to 'p', so a short copy or one with another
        // file's bytes is told apart by comparing contents.
        files.push_back(
            shared.write("load " + std::to_string(i) + ".ogg", std::string(std::size_t{256} << 10, char('a' + i))));
    }
    struct Way {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        ProgramInput input = ProgramInput::ended();
    };
    std::vector<Way> ways{
        {"completed", {"--auto-close"}, 0},
        {"completed at the input's end", {}, 0},
        // Nobody presses Enter: the time runs out while the files are still being copied.
        {"timed out", {"--timeout", "0.05"}, 2, ProgramInput::heldOpen()},
        {"completed with a failed file", {"--auto-close", (shared.path() / "missing.ogg").string()}, 3},
        {"usage error", {"--timeout", "never"}, 1},
    };
    // All ways get the same sixteen files, so there is work to interrupt. The row with a failed
    // file already has its missing path in front of them.
    for (auto& way : ways) {
        way.arguments.insert(way.arguments.end(), files.begin(), files.end());
    }
    for (int round = 0; round < 2; ++round) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.name) + ", round " + std::to_string(round));
            fs::remove_all(dataHome.path() / "app-groups");
            const auto result = share(way.arguments, {}, way.input);
            EXPECT_EQ(result.status, way.status) << result.err;
            EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
            // The undefined-behaviour sanitizer words its reports this way, and they need not
            // contain the word searched for above.
            EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
            std::error_code ec;
            // Where no copy was made, as after the usage error, the folder is missing and the loop
            // has no turns. How many files arrived is not checked, since a run that timed out may
            // have finished some of them.
            for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
                const auto name = it->path().filename().string();
                // None of the shared names begins with a dot, so such a name can only be a work
                // file that was not cleared away.
                ASSERT_FALSE(name.starts_with(".")) << "left behind: " << name;
                EXPECT_EQ(readFile(it->path()), readFile(shared.path() / name)) << name;
            }
        }
    }
}

TEST_F(VistelloShareProgramTest, ADisplayThatCannotBeOpenedIsNamedOnceAndTheCardRunsHeadless)
{
    const std::string source = shared.write("tone.ogg", "x");
    // No --headless here: the program is asked to open a window on a display no server serves.
    const auto result = runProgram(program, {"--auto-close", "--timeout", "60", source},
                                   {"XDG_DATA_HOME=" + dataHome.path().string(), "LANGUAGE=en", "DISPLAY=:4711",
                                    "-WAYLAND_DISPLAY", "-NSBUNDLE_MAIN_PATH", "-SDL_VIDEODRIVER"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{loadingLine, successLine}));
    std::vector<std::string> errors;
    for (const auto& line : lines(result.err)) {
        // Standard error may hold other lines as well, so only those that begin with the program's
        // name are counted.
        if (line.starts_with("vistello-share")) { // not the sanitizers' summaries
            errors.push_back(line);
        }
    }
    // Exactly one line: the failed display is told once, not again for each attempt or state. The
    // assertion also guards front() below, which needs an element.
    ASSERT_EQ(errors.size(), 1u) << result.err;
    EXPECT_NE(errors.front().find(":4711"), std::string::npos) << result.err;
    EXPECT_NE(errors.front().find("running headless"), std::string::npos) << result.err;
}
