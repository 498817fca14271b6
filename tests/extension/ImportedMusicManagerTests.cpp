/*
 * Runs importMusic against real folders: a service gets a bundle whose Info.plist names
 * application groups, a file or folder is shared with it, and the test checks what landed in the
 * group's imported-music folder and how many didImportNewTracks notices were posted. XDG_DATA_HOME
 * points at a temporary folder, so the group containers appear there. An import that adds
 * something posts once, one that finds the same content already stored posts nothing, and one that
 * fails throws and posts nothing. The death test at the end does without the fixture, as it needs
 * a service with no dependencies.
 */
#include "Foundation/UnnamedFolder.hpp"
#include "ImportedMusicManager.hpp"
#include "PlistFile.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

using vistello::FolderHandle;
using vistello::PropertyList;
using vistello::UnnamedFolder;

namespace fs = std::filesystem;
using VistelloShare::ImportedMusicManager;

namespace {

// Lists files, links and folders at every depth, as paths relative to `folder`. A folder that does
// not exist gives an empty set, because the error code ends the loop before it starts. Links to
// folders are listed but not entered, which is the iterator's default, so a link back up the tree
// cannot make this run forever.
std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(it->path().lexically_relative(folder).string()); // a link named for itself
    }
    return names;
}

// Member order matters here: xdg takes its value from dataHome, so it must be declared after it,
// and it is then restored before that folder is removed.
class ImportedMusicManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Entitles the test program to these groups. "../evil" is listed as well, so that a
        // refusal of it must come from the form of the identifier and not from a missing
        // entitlement.
        writePlist(mainFolder, "Entitlements.plist",
                   NSDictionary{{"application-groups", PropertyList::Array{"group.music", "group.second", "../evil"}}});
        NSBundle::setMainBundle(NSBundle::bundleWithPath(mainFolder.path().string()));
        // Listens on the fixture's own centre, which makeService hands to each service, so posts
        // on other centres are not counted. The notice is expected to carry no object.
        token = center->addObserverForName("didImportNewTracks", [this](const NSNotification& n) {
            EXPECT_FALSE(n.object);
            ++posted;
        });
    }
    // Runs before the members are destroyed, so the main bundle stops pointing at mainFolder
    // before that folder is removed.
    void TearDown() override { NSBundle::setMainBundle(nullptr); }

    // A service whose bundle's Info.plist holds `info` (none: no Info.plist at all).
    std::shared_ptr<ImportedMusicManager> makeService(const std::optional<NSDictionary>& info)
    {
        auto folder = std::make_unique<TemporaryFolder>();
        if (info) {
            writePlist(*folder, "Info.plist", *info);
        }
        auto service = std::make_shared<ImportedMusicManager>();
        service->dependencies = ImportedMusicManager::Dependencies{
            SBundle(NSBundle::bundleWithPath(folder->path().string())), NSFileManager::defaultManager(), center};
        // Keeps the folder on disk until the test ends, since the service's bundle refers to its
        // path.
        bundles.push_back(std::move(folder));
        return service;
    }
    std::shared_ptr<ImportedMusicManager> makeService()
    {
        return makeService(NSDictionary{{"ApplicationGroups", PropertyList::Array{"group.music"}}});
    }

    // Where a group's imports are expected on disk, worked out here without asking the service.
    fs::path folderOf(const std::string& group) const
    {
        return dataHome.path() / "app-groups" / group / "imported-music";
    }

    TemporaryFolder mainFolder;
    TemporaryFolder dataHome;
    TemporaryFolder shared;
    ScopedEnvironment xdg{"XDG_DATA_HOME", dataHome.path().c_str()};
    std::vector<std::unique_ptr<TemporaryFolder>> bundles;
    std::shared_ptr<NSNotificationCenter> center = NSNotificationCenter::make();
    std::shared_ptr<NSNotificationCenter::ObserverToken> token;
    // Atomic because one test imports from several threads at once.
    std::atomic<int> posted = 0;
};

TEST_F(ImportedMusicManagerTest, ImportsNewNamesAndLeavesExistingOnes)
{
    auto service = makeService();
    // Spaces and multi-byte UTF-8 characters check that a name comes through the file URL
    // unchanged.
    const std::string name = "My Song \xC3\xB1\xC3\xB8 \xD0\x96.mp3";
    auto source = NSURL::fileURLWithPath(shared.write(name, "first"));

    // The source was written before this moment, so a creation date between `before` and `after`
    // must be that of the import and not one taken over from the source. The microsecond of slack
    // allows for rounding of the times.
    NSDate before = NSDate::now();
    service->importMusic(*source);
    NSDate after = NSDate::now();
    fs::path copy = folderOf("group.music") / name;
    EXPECT_TRUE(fs::is_directory(folderOf("group.music")));
    EXPECT_EQ(readWholeFile(copy), "first");
    auto attributes = NSFileManager::defaultManager()->attributesOfItemAtPath(copy.string());
    ASSERT_TRUE(attributes);
    double created = attributes->at(NSFileCreationDate).date()->timeIntervalSince1970();
    EXPECT_GE(created, before.timeIntervalSince1970() - 1e-6);
    EXPECT_LE(created, after.timeIntervalSince1970() + 1e-6);
    EXPECT_EQ(posted, 1);

    service->importMusic(*NSURL::fileURLWithPath(shared.write("second.m4a", "second")));
    EXPECT_EQ(listing(folderOf("group.music")), (std::set<std::string>{name, "second.m4a"}));
    EXPECT_EQ(posted, 2);

    // Same name, same content: shared before, so nothing changes and nothing is posted.
    TemporaryFolder elsewhere;
    service->importMusic(*NSURL::fileURLWithPath(elsewhere.write(name, "first")));
    EXPECT_EQ(posted, 2);

    // Same name, other content: the stored file stays, the new one comes in under the next free name,
    // announced; shared again, it is found there.
    const std::string second = "My Song \xC3\xB1\xC3\xB8 \xD0\x96 (2).mp3";
    // The first round stores the new content and raises the count from 2 to 3. The second must
    // recognise that content under the " (2)" name, so the count stays at 3 and no third copy
    // appears.
    for (int round = 0; round < 2; ++round) {
        service->importMusic(*NSURL::fileURLWithPath(elsewhere.write(name, "different content")));
        EXPECT_EQ(readWholeFile(copy), "first");
        EXPECT_EQ(readWholeFile(folderOf("group.music") / second), "different content");
        EXPECT_EQ(posted, 3);
    }

    // A dangling link under the name is no imported file: the file comes in beside it, the link stays.
    fs::create_symlink("nowhere.ogg", folderOf("group.music") / "dangling.ogg");
    service->importMusic(*NSURL::fileURLWithPath(shared.write("dangling.ogg", "track")));
    EXPECT_EQ(fs::read_symlink(folderOf("group.music") / "dangling.ogg"), "nowhere.ogg");
    EXPECT_EQ(readWholeFile(folderOf("group.music") / "dangling (2).ogg"), "track");
    EXPECT_EQ(posted, 4);

    // A shared link is imported as a copy of what it points to.
    fs::create_symlink(shared.path() / "second.m4a", shared.path() / "linked.m4a");
    service->importMusic(*NSURL::fileURLWithPath(shared / "linked.m4a"));
    EXPECT_FALSE(fs::is_symlink(folderOf("group.music") / "linked.m4a"));
    EXPECT_EQ(readWholeFile(folderOf("group.music") / "linked.m4a"), "second");
    EXPECT_EQ(posted, 5);
}

TEST_F(ImportedMusicManagerTest, ApplicationGroupsEntry)
{
    using Array = PropertyList::Array;
    // One row is an Info.plist and the group the import should choose from it. A row without a
    // group expects importMusic to throw.
    struct Case {
        const char* name;
        std::optional<NSDictionary> info;
        std::optional<std::string> group; // where the file lands; none: nothing touched
    };
    // The rows fix how the entry is read: the first of several groups is used, and one element
    // that is not text spoils the whole array, even when the element before it is a valid group.
    const Case cases[] = {
        {"no Info.plist", std::nullopt, std::nullopt},
        {"key missing", NSDictionary{{"Other", "x"}}, std::nullopt},
        {"empty array", NSDictionary{{"ApplicationGroups", Array{}}}, std::nullopt},
        {"text instead of array", NSDictionary{{"ApplicationGroups", "group.music"}}, std::nullopt},
        {"array with a non-text", NSDictionary{{"ApplicationGroups", Array{"group.music", 3}}}, std::nullopt},
        {"two groups: the first", NSDictionary{{"ApplicationGroups", Array{"group.second", "group.music"}}},
         "group.second"},
        {"not entitled", NSDictionary{{"ApplicationGroups", Array{"group.unlisted"}}}, std::nullopt},
        {"unsafe identifier", NSDictionary{{"ApplicationGroups", Array{"../evil"}}}, std::nullopt},
    };
    auto source = NSURL::fileURLWithPath(shared.write("track.mp3", "t"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new data folder for each row, so the listing shows only what that row created. `data`
        // overrides the fixture's variable and puts it back at the end of the round, before `home`
        // is removed.
        TemporaryFolder home;
        ScopedEnvironment data("XDG_DATA_HOME", home.path().c_str());
        posted = 0;
        auto service = makeService(c.info);
        if (c.group) {
            EXPECT_NO_THROW(service->importMusic(*source));
        } else {
            // Nothing imported is a failure the user must see, never a quiet success.
            EXPECT_THROW(service->importMusic(*source), ImportedMusicManager::Error);
        }
        if (c.group) {
            EXPECT_EQ(listing(home.path()),
                      (std::set<std::string>{"app-groups", "app-groups/" + *c.group,
                                             "app-groups/" + *c.group + "/imported-music",
                                             "app-groups/" + *c.group + "/imported-music/track.mp3"}));
            EXPECT_EQ(posted, 1);
        } else {
            EXPECT_TRUE(listing(home.path()).empty());
            // Taken from app-groups, "../evil" would land inside home, which the listing above
            // would show; taken from home it would land beside it, which this line looks at.
            EXPECT_TRUE(listing(home.path().parent_path() / "evil").empty());
            EXPECT_EQ(posted, 0);
        }
    }
}

TEST_F(ImportedMusicManagerTest, PlainFileInPlaceOfTheFolderFails)
{
    auto service = makeService();
    // The plain file is written straight into the container, so the container's folder must exist
    // by then, and nothing has been imported yet that could have made it.
    auto container = NSFileManager::defaultManager()->containerURLForSecurityApplicationGroupIdentifier("group.music");
    ASSERT_TRUE(container);
    std::string plain = container->path() + "/imported-music";
    {
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before the import starts.
        std::ofstream(plain) << "not a folder";
    }
    try {
        service->importMusic(*NSURL::fileURLWithPath(shared.write("a.mp3", "a")));
        FAIL() << "no error thrown";
    } catch (const ImportedMusicManager::Error& error) {
        EXPECT_EQ(error, ImportedMusicManager::Error::failedToImporMusic);
    }
    // The file in the way must be neither replaced nor joined by anything else.
    EXPECT_EQ(listing(container->path()), std::set<std::string>{"imported-music"});
    EXPECT_EQ(readWholeFile(plain), "not a folder");
    EXPECT_EQ(posted, 0);
}

TEST_F(ImportedMusicManagerTest, AWebLinkIsNeverReadAsALocalPath)
{
    auto service = makeService();
    const std::string local = shared.write("hostname", "a local file");
    // `local` is an absolute path, so each URL has a path part that names an existing file. Code
    // that looked at the path and ignored the scheme would import that file.
    for (const std::string& text : {"https://host" + local, "ftp://host" + local}) {
        SCOPED_TRACE(text);
        auto url = NSURL::URLWithString(text);
        ASSERT_TRUE(url);
        EXPECT_THROW(service->importMusic(*url), ImportedMusicManager::Error);
        std::shared_ptr<NSError> error;
        // The file manager must refuse such a URL too when called directly, and report why through
        // `error`.
        EXPECT_FALSE(
            NSFileManager::defaultManager()->copyItemAtURL(*url, *NSURL::fileURLWithPath(shared / "copy"), &error));
        EXPECT_TRUE(error);
    }
    EXPECT_TRUE(listing(folderOf("group.music")).empty());
    EXPECT_FALSE(fs::exists(shared / "copy"));
    EXPECT_EQ(posted, 0);
}

// Builds an album holding nested files, an empty folder, several kinds of link and a pipe, then
// imports it four ways: new, unchanged, with one file changed, and through UnnamedFolder directly
// to read its count of skipped links.
TEST_F(ImportedMusicManagerTest, AFolderIsImportedWholeAsAFolder)
{
    auto service = makeService();
    TemporaryFolder elsewhere;
    const std::string secret = elsewhere.write("secret.txt", "outside the shared folder");
    const fs::path album = shared.path() / "Album";
    shared.write("Album/01 intro.ogg", "intro");
    shared.write("Album/disc 2/02 song.ogg", std::string(300000, 's'));
    fs::create_directories(album / "empty");
    fs::create_symlink(album / "01 intro.ogg", album / "inside link.ogg"); // stays inside: a relative link
    fs::create_symlink(secret, album / "outside link.txt");                // leads out: skipped
    fs::create_symlink("../../nowhere.ogg", album / "dangling.ogg");       // leads nowhere: skipped
    fs::create_directory_symlink(album, album / "disc 2" / "loop");        // back up the tree: a link, once
    ASSERT_EQ(::mkfifo((album / "pipe").c_str(), 0600), 0);                // would block a reader: skipped
    // The copy has to fill a folder whose source allows no writing. The mode is set last because
    // the entries above still had to be created in it.
    fs::permissions(album / "disc 2", fs::perms(0555));                    // read-only inside

    service->importMusic(*NSURL::fileURLWithPath(album.string()));
    // Write permission is needed again so that the shared folder can be emptied and removed at the
    // end.
    fs::permissions(album / "disc 2", fs::perms(0755));

    const fs::path copy = folderOf("group.music") / "Album";
    // The whole listing is compared, so the pipe, the outside link and the dangling link are shown
    // to be absent, and the empty folder to be kept. "loop" appears once with nothing beneath it,
    // as it is copied as a link.
    EXPECT_EQ(listing(folderOf("group.music")),
              (std::set<std::string>{"Album", "Album/01 intro.ogg", "Album/disc 2", "Album/disc 2/02 song.ogg",
                                     "Album/disc 2/loop", "Album/empty", "Album/inside link.ogg"}));
    // The source links were made with the full path of the album. In the copy they must be
    // relative, or they would lead back to the shared folder: from inside "disc 2", the album
    // itself is "..".
    EXPECT_EQ(fs::read_symlink(copy / "inside link.ogg"), "01 intro.ogg");
    EXPECT_EQ(fs::read_symlink(copy / "disc 2" / "loop"), "..");
    EXPECT_EQ(readWholeFile(copy / "inside link.ogg"), "intro");
    EXPECT_EQ(readWholeFile(copy / "disc 2" / "02 song.ogg"), std::string(300000, 's'));
    EXPECT_TRUE(NSFileManager::defaultManager()->attributesOfItemAtPath(copy.string())->count(NSFileCreationDate));
    EXPECT_EQ(posted, 1);

    // Shared again: already there, nothing changes.
    service->importMusic(*NSURL::fileURLWithPath(album.string()));
    EXPECT_EQ(posted, 1);

    // Shared again with one file changed: not the folder imported before, so it comes in beside it.
    shared.write("Album/01 intro.ogg", "a new intro");
    service->importMusic(*NSURL::fileURLWithPath(album.string()));
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(readWholeFile(folderOf("group.music") / "Album (2)" / "01 intro.ogg"), "a new intro");
    EXPECT_EQ(readWholeFile(copy / "01 intro.ogg"), "intro");
    fs::permissions(folderOf("group.music") / "Album (2)" / "disc 2", fs::perms(0755));

    // The links left out are counted: the one leading out and the dangling one.
    auto scratch = FolderHandle::open(elsewhere.path().string(), {});
    ASSERT_TRUE(scratch);
    // Copies the album once more without the service, since the number of skipped links is read
    // from the UnnamedFolder.
    auto counted = UnnamedFolder::createInFolder(*scratch);
    ASSERT_TRUE(counted && counted->copyContentsFromURL(*NSURL::fileURLWithPath(album.string())));
    // The pipe was left out too but is not a link, and the inside link and "loop" were kept, which
    // leaves two.
    EXPECT_EQ(counted->skippedLinks(), 2u);
    fs::permissions(copy / "disc 2", fs::perms(0755)); // so that the temporary folder can be removed
}

TEST_F(ImportedMusicManagerTest, CopyFailingPartWayLeavesNothingAndARetrySucceeds)
{
    auto service = makeService();
    // Written in full before the limit is lowered, because the limit applies to every file this
    // process writes.
    auto source = NSURL::fileURLWithPath(shared.write("big.flac", std::string(1 << 20, 'b')));
    service->importMusic(*NSURL::fileURLWithPath(shared.write("small.mp3", "s"))); // folder now exists
    ASSERT_EQ(posted, 1);

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a too-large write then fails with EFBIG
    rlimit limited = previous;
    // The source has 1,048,576 bytes and the limit is 64 * 1024 = 65,536, so the copy must fail
    // after a part of it could be written. Only the soft limit is lowered; the hard one stays, so
    // the process may raise the soft one again.
    limited.rlim_cur = rlim_t{64} * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // EXPECT rather than ASSERT, so that a failure here still reaches the two lines that restore
    // the limit and the signal handler.
    EXPECT_THROW(service->importMusic(*source), ImportedMusicManager::Error);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    // No partial big.flac may remain, and the file imported earlier must still be there.
    EXPECT_EQ(listing(folderOf("group.music")), std::set<std::string>{"small.mp3"});
    EXPECT_EQ(posted, 1);
    // The same service and source succeed once the limit is lifted, so the failure left nothing
    // that blocks a later import.
    service->importMusic(*source);
    EXPECT_EQ(fs::file_size(folderOf("group.music") / "big.flac"), 1u << 20);
    EXPECT_EQ(posted, 2);
}

TEST_F(ImportedMusicManagerTest, ConcurrentImportsOfOneNameGiveOneCopyPerTrack)
{
    auto service = makeService();
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<TemporaryFolder>> sources;
    std::set<std::string> contents;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread needs a folder of its own, because all the sources have the same file name.
        sources.push_back(std::make_unique<TemporaryFolder>());
        // Two tracks under one name, each shared four times at once.
        std::string content(std::size_t{256} * 1024, static_cast<char>('a' + i % 2));
        sources.back()->write("same.mp3", content);
        // The set drops repeats, so the eight sources leave two entries.
        contents.insert(content);
    }
    std::atomic<int> errors = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i) {
        workers.emplace_back([&, i] {
            // Holds every worker until all have been started, so that the imports overlap instead
            // of running one by one as the threads come up.
            while (!go) {
                std::this_thread::yield();
            }
            try {
                service->importMusic(*NSURL::fileURLWithPath(*sources[i] / "same.mp3"));
            } catch (...) {
                // An exception leaving a thread's function would end the whole program, so it is
                // counted here and checked after the join.
                ++errors;
            }
        });
    }
    go = true;
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(errors, 0);
    // Of the eight imports, one for each of the two contents adds a file and posts. The other six
    // must find their content already stored.
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(listing(folderOf("group.music")), (std::set<std::string>{"same.mp3", "same (2).mp3"}));
    // Either track may get the plain name, depending on which thread is first, so the two files
    // are compared as a set.
    EXPECT_EQ((std::set<std::string>{readWholeFile(folderOf("group.music") / "same.mp3"),
                                     readWholeFile(folderOf("group.music") / "same (2).mp3")}),
              contents);
}

TEST(ImportedMusicManagerDeathTest, ImportBeforeDependenciesStops)
{
    ImportedMusicManager service;
    // EXPECT_DEATH runs the import in a child process, so the stop does not end the test run. The
    // text is a regular expression, hence the escaped full stop, and it contains the held type's
    // short name without its namespace or enclosing class.
    EXPECT_DEATH(service.importMusic(*NSURL::fileURLWithPath("/tmp/x.mp3")),
                 "Trying to access Dependencies before setting it\\.");
}

} // namespace
