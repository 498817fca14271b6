#include "Foundation/NSFileManager.hpp"
#include "Foundation/UnnamedFile.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UnnamedFile, WritesUnseenThenPublishesWithoutReplacing)
{
    for (auto strategy : {UnnamedFile::Strategy::automatic, UnnamedFile::Strategy::hiddenName}) {
        SCOPED_TRACE(strategy == UnnamedFile::Strategy::automatic ? "unnamed" : "hidden name");
        TemporaryFolder source;
        TemporaryFolder target;
        std::string original = source.write("song.mp3", std::string(300000, 'a'));
        fs::permissions(original, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        fs::create_symlink(original, source.path() / "link.mp3");

        auto file = UnnamedFile::createInDirectory(target.path().string(), nullptr, strategy);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->isHiddenName(), strategy == UnnamedFile::Strategy::hiddenName);
        ASSERT_TRUE(file->copyContentsFromURL(*NSURL::fileURLWithPath(source / "link.mp3")));
        NSDate stamp = NSDate::fromUnix(1700000000.125);
        ASSERT_TRUE(file->setAttributes({{NSFileCreationDate, stamp}}));
        ASSERT_TRUE(file->synchronize());
        for (const auto& name : entries(target.path())) {
            EXPECT_EQ(name.rfind(".unnamed-", 0), 0u) << name; // nothing visible yet
        }
        EXPECT_EQ(file->publishAs("song.mp3"), UnnamedFile::PublishResult::published);
        EXPECT_EQ(entries(target.path()), std::vector<std::string>{"song.mp3"});
        EXPECT_FALSE(fs::is_symlink(target.path() / "song.mp3"));
        EXPECT_EQ(readWholeFile(target.path() / "song.mp3"), std::string(300000, 'a'));
        EXPECT_EQ(fs::status(target.path() / "song.mp3").permissions(), fs::status(original).permissions());
        auto attributes = NSFileManager::defaultManager()->attributesOfItemAtPath(target / "song.mp3");
        EXPECT_EQ(*attributes->at(NSFileCreationDate).date(), stamp);

        // A second writer finds the name taken; dropping it leaves the folder as it was.
        auto second = UnnamedFile::createInDirectory(target.path().string(), nullptr, strategy);
        ASSERT_TRUE(second);
        ASSERT_TRUE(second->copyContentsFromURL(*NSURL::fileURLWithPath(source.write("other", "other"))));
        EXPECT_EQ(second->publishAs("song.mp3"), UnnamedFile::PublishResult::nameTaken);
        std::shared_ptr<NSError> error;
        EXPECT_EQ(second->publishAs("../song.mp3", &error), UnnamedFile::PublishResult::failed);
        second.reset();
        EXPECT_EQ(entries(target.path()), std::vector<std::string>{"song.mp3"});
        EXPECT_EQ(readWholeFile(target.path() / "song.mp3"), std::string(300000, 'a'));
    }
}

TEST(UnnamedFile, RefusesWhatIsNotAFolderOrNotAFile)
{
    TemporaryFolder folder;
    std::string plain = folder.write("plain", "x");
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(UnnamedFile::createInDirectory(plain, &error));
    EXPECT_EQ(error->code(), ENOTDIR);

    auto file = UnnamedFile::createInDirectory(folder.path().string());
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->copyContentsFromURL(*NSURL::fileURLWithPath(folder.path().string()), &error));
    EXPECT_EQ(error->code(), EISDIR);
    EXPECT_FALSE(file->copyContentsFromURL(*NSURL::fileURLWithPath(folder / "missing"), &error));
    EXPECT_EQ(error->code(), ENOENT);
}

TEST(UnnamedFile, CopiesAcrossFilesystems)
{
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) {
        GTEST_SKIP() << "no second filesystem at /dev/shm";
    }
    TemporaryFolder target;
    fs::path source = fs::path("/dev/shm") / ("vistello-cross-" + target.path().filename().string());
    {
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, 'z');
        for (int i = 0; i < 3; ++i) {
            out << block;
        }
        out << "tail";
    }
    auto file = UnnamedFile::createInDirectory(target.path().string());
    ASSERT_TRUE(file);
    bool copied = file->copyContentsFromURL(*NSURL::fileURLWithPath(source.string()));
    fs::remove(source);
    ASSERT_TRUE(copied);
    ASSERT_EQ(file->publishAs("copy"), UnnamedFile::PublishResult::published);
    EXPECT_EQ(fs::file_size(target.path() / "copy"), 3u * (1 << 20) + 4);
}

} // namespace
