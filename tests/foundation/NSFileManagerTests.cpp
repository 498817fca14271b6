/*
 * Runs NSFileManager against real files in a temporary folder and checks both the results and the
 * errno values carried by its errors. Group containers depend on the entitlements of the main
 * bundle, so that test installs a bundle of its own and the fixture removes it afterwards. The
 * remaining tests cover existence and folder creation, copying and removing, and attributes
 * written and read back.
 */
#include "Foundation/NSBundle.hpp"
#include "Foundation/NSFileManager.hpp"
#include "PlistFile.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using vistello::PropertyList;

namespace fs = std::filesystem;

namespace {

class NSFileManagerTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so a replaced main bundle does not leak into the
    // next test.
    void TearDown() override { NSBundle::setMainBundle(nullptr); }

    std::shared_ptr<NSFileManager> files = NSFileManager::defaultManager();
    TemporaryFolder folder;
};

TEST_F(NSFileManagerTest, ContainersOnlyForEntitledSafeIdentifiers)
{
    // The unsafe identifiers are listed as entitlements on purpose. Their refusal must then come
    // from the form of the identifier, since each would be a bad path component; "group.other" is
    // the one row refused because it is not listed.
    TemporaryFolder bundleFolder;
    writePlist(
        bundleFolder, "Entitlements.plist",
        NSDictionary{{"application-groups", PropertyList::Array{"group.ok", "", ".", "..", "a/b", "../escape"}}});
    NSBundle::setMainBundle(NSBundle::bundleWithPath(bundleFolder.path().string()));
    // Containers go below this data folder, which keeps the test out of the user's real one and
    // makes the expected path predictable.
    ScopedEnvironment xdg("XDG_DATA_HOME", folder.path().c_str());

    struct Case {
        const char* identifier;
        bool granted;
    };
    for (const Case& c : {Case{"group.ok", true}, Case{"group.other", false}, Case{"", false}, Case{".", false},
                          Case{"..", false}, Case{"a/b", false}, Case{"../escape", false}}) {
        SCOPED_TRACE(c.identifier);
        auto url = files->containerURLForSecurityApplicationGroupIdentifier(c.identifier);
        EXPECT_EQ(url != nullptr, c.granted);
    }
    auto url = files->containerURLForSecurityApplicationGroupIdentifier("group.ok");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), folder / "app-groups/group.ok");
    EXPECT_TRUE(url->hasDirectoryPath());
    // Exactly mode 0700: the container is closed to group and others.
    EXPECT_EQ(fs::status(url->path()).permissions(), fs::perms::owner_all);
    // Nothing was made for the refused ones.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "app-groups"), fs::directory_iterator()), 1);

    {
        // Without XDG_DATA_HOME the location falls back to .local/share under HOME, so "group.ok"
        // gets a second container there. The inner scope limits both settings to this check.
        ScopedEnvironment noXdg("XDG_DATA_HOME", nullptr);
        ScopedEnvironment home("HOME", folder.path().c_str());
        auto fromHome = files->containerURLForSecurityApplicationGroupIdentifier("group.ok");
        ASSERT_TRUE(fromHome);
        EXPECT_EQ(fromHome->path(), folder / ".local/share/app-groups/group.ok");
    }

    // A bundle without entitlements is entitled to nothing.
    NSBundle::setMainBundle(NSBundle::bundleWithPath(folder.path().string()));
    // The containers made above still exist on disk, so the refusal shows that the grant rests on
    // the current entitlements and not on the folder being there.
    EXPECT_FALSE(files->containerURLForSecurityApplicationGroupIdentifier("group.ok"));
}

TEST_F(NSFileManagerTest, ExistenceAndFolders)
{
    std::string file = folder.write("file", "x");
    // Starts with the opposite of the expected value, so the check below proves that the call
    // wrote to it.
    bool isDirectory = true;
    EXPECT_TRUE(files->fileExistsAtPath(file, isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(files->fileExistsAtPath(folder.path().string(), isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_FALSE(files->fileExistsAtPath(folder / "missing"));
    // Existence is judged by the link's target: the link itself is there, but it leads nowhere and
    // so counts as missing.
    fs::create_symlink(folder / "missing", folder / "dangling");
    EXPECT_FALSE(files->fileExistsAtPath(folder / "dangling"));

    EXPECT_TRUE(files->createDirectoryAtPath(folder / "a/b/c", true));
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    // With intermediate folders allowed, a folder that already exists is a success. The same path
    // without that flag fails with EEXIST below.
    EXPECT_TRUE(files->createDirectoryAtPath(folder / "a/b/c", true));

    std::shared_ptr<NSError> error;
    EXPECT_FALSE(files->createDirectoryAtPath(folder / "a/b/c", false, {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EEXIST);
    // The same error pointer is passed again while it still holds the previous error; the new code
    // shows that each failure replaces it.
    EXPECT_FALSE(files->createDirectoryAtPath(folder / "file/sub", true, {}, &error));
    EXPECT_EQ(error->code(), ENOTDIR);
    // The parent x does not exist and intermediates are not allowed, so nothing can be made. The
    // error must name the full path that was asked for, not the missing parent.
    EXPECT_FALSE(files->createDirectoryAtPath(folder / "x/y", false, {}, &error));
    EXPECT_EQ(std::any_cast<std::string>(error->userInfo().at(NSFilePathErrorKey)), folder / "x/y");

    EXPECT_TRUE(files->createDirectoryAtPath(folder / "private", false, {{NSFilePosixPermissions, 0700}}));
    EXPECT_EQ(fs::status(folder / "private").permissions(), fs::perms::owner_all);
}

TEST_F(NSFileManagerTest, CopiesFilesFoldersAndLinks)
{
    std::string source = folder.write("src/song.txt", "music");
    // Mode 0640, set explicitly so that the comparison after the copy tests a chosen mode and not
    // just the default for new files.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    folder.write("src/sub/inner", "inner");
    // The link text is relative, so inside a copied tree the same text leads to the copied song
    // and not back to the source.
    fs::create_symlink("song.txt", folder.path() / "src/link");

    auto url = [&](const std::string& relative) { return NSURL::fileURLWithPath(folder / relative); };
    EXPECT_TRUE(files->copyItemAtURL(*url("src/song.txt"), *url("copy.txt")));
    EXPECT_EQ(readWholeFile(folder / "copy.txt"), "music");
    EXPECT_EQ(fs::status(folder / "copy.txt").permissions(), fs::status(source).permissions());

    EXPECT_TRUE(files->copyItemAtURL(*url("src"), *url("tree")));
    EXPECT_EQ(readWholeFile(folder / "tree/sub/inner"), "inner");
    EXPECT_TRUE(fs::is_symlink(folder / "tree/link"));
    EXPECT_EQ(fs::read_symlink(folder / "tree/link"), "song.txt");

    std::shared_ptr<NSError> error;
    // A copy never replaces an existing destination here: it fails with EEXIST, and the old
    // content must still be in place afterwards.
    EXPECT_FALSE(files->copyItemAtURL(*url("src/sub/inner"), *url("copy.txt"), &error));
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(readWholeFile(folder / "copy.txt"), "music");
    EXPECT_FALSE(files->copyItemAtURL(*url("missing"), *url("none"), &error));
    EXPECT_EQ(error->code(), ENOENT);
    // A copy that fails at its source must not leave an empty destination behind.
    EXPECT_FALSE(fs::exists(folder / "none"));

    EXPECT_TRUE(files->removeItemAtURL(*url("tree")));
    EXPECT_FALSE(fs::exists(folder / "tree"));
    // Removing what is already gone is a failure, not a silent success.
    EXPECT_FALSE(files->removeItemAtURL(*url("tree"), &error));
    EXPECT_EQ(files->temporaryDirectory()->hasDirectoryPath(), true);
}

TEST_F(NSFileManagerTest, AttributesRoundTrip)
{
    std::string file = folder.write("file", "12345");
    auto before = files->attributesOfItemAtPath(file);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before->at(NSFileType).string(), NSFileTypeRegular);
    EXPECT_EQ(*before->at(NSFileSize).integer(), 5);

    // The fractions .25 and .5 are exact in binary, so the dates can be compared for equality, and
    // a round trip that kept whole seconds would be noticed.
    NSDate created = NSDate::fromUnix(1234567890.25);
    NSDate modified = NSDate::fromUnix(1500000000.5);
    ASSERT_TRUE(files->setAttributes(
        {{NSFileCreationDate, created}, {NSFileModificationDate, modified}, {NSFilePosixPermissions, 0640}}, file));
    auto after = files->attributesOfItemAtPath(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after->at(NSFileCreationDate).date(), created);
    EXPECT_EQ(*after->at(NSFileModificationDate).date(), modified);
    EXPECT_EQ(*after->at(NSFilePosixPermissions).integer(), 0640);

    std::shared_ptr<NSError> error;
    // An attribute that cannot be set makes the call fail with EINVAL instead of being skipped. A
    // supported key with a value of the wrong type, as in the next call, is refused as well.
    EXPECT_FALSE(files->setAttributes({{"NSFileOwnerAccountName", "root"}}, file, &error));
    EXPECT_EQ(error->code(), EINVAL);
    EXPECT_FALSE(files->setAttributes({{NSFileCreationDate, "yesterday"}}, file, &error));
    EXPECT_FALSE(files->attributesOfItemAtPath(folder / "missing", &error));
    EXPECT_EQ(error->code(), ENOENT);
}

} // namespace
