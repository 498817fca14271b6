/*
 * Follows a file from creation through filling, attributes and synchronising to publishing, the
 * point at which it gets its final name. Until then the folder shows either nothing or a hidden
 * work name, depending on the strategy, and dropping the object discards unpublished work. Further
 * tests cover sources on another filesystem, sparse and read-only sources, and the sweep that
 * creating a hidden work file performs on leftovers. Results are read back through the folder
 * itself, not through the object that wrote them.
 */
#include "Foundation/NSFileManager.hpp"
#include "Foundation/UnnamedFile.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

using vistello::FileDescriptor;
using vistello::UnnamedFile;

namespace fs = std::filesystem;

namespace {

// Sorted because a directory iterator promises no order; hidden names are included, which the
// tests on work files rely on.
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
        // Mode 0604 is an unlikely default, so finding it on the published file shows that it came
        // from the source.
        fs::permissions(original, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        fs::create_symlink(original, source.path() / "link.mp3");

        auto file = UnnamedFile::createInDirectory(target.path().string(), nullptr, strategy);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->isHiddenName(), strategy == UnnamedFile::Strategy::hiddenName);
        // Copying goes through the link to the song, and the published item must be a regular file
        // with the song's content and mode.
        ASSERT_TRUE(file->copyContentsFromURL(*NSURL::fileURLWithPath(source / "link.mp3")));
        NSDate stamp = NSDate::fromUnix(1700000000.125);
        ASSERT_TRUE(file->setAttributes({{NSFileCreationDate, stamp}}));
        ASSERT_TRUE(file->synchronize());
        // The automatic strategy should leave nothing to loop over here. With a hidden name one
        // entry exists, and it must start with the work prefix.
        for (const auto& name : entries(target.path())) {
            EXPECT_EQ(name.rfind(".unnamed-", 0), 0u) << name; // nothing visible yet
        }
        EXPECT_EQ(file->publishAs("song.mp3"), UnnamedFile::PublishResult::published);
        // The final name is the sole entry, so publishing must not leave the hidden work name
        // beside it.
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
        // A taken name is reported apart from other failures, so a caller can try another name
        // with the same file. The existing song must keep its content.
        EXPECT_EQ(second->publishAs("song.mp3"), UnnamedFile::PublishResult::nameTaken);
        std::shared_ptr<NSError> error;
        // A name with a path in it would place the file outside the target folder, so it is
        // refused as a failure.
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
    // Uses the same object after a refused copy: the first failure must not hide the cause of the
    // second.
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
    // Borrows the unique name of the temporary folder, so that concurrent runs do not share a
    // source file in /dev/shm.
    fs::path source = fs::path("/dev/shm") / ("vistello-cross-" + target.path().filename().string());
    {
        // The inner scope closes the stream, which flushes it, before the copy starts reading.
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, 'z');
        for (int i = 0; i < 3; ++i) {
            out << block;
        }
        out << "tail";
    }
    auto file = UnnamedFile::createInDirectory(target.path().string());
    ASSERT_TRUE(file);
    // The outcome is kept and checked only after the source is removed, because a failed ASSERT
    // leaves the test and would strand the file outside the temporary folder.
    bool copied = file->copyContentsFromURL(*NSURL::fileURLWithPath(source.string()));
    fs::remove(source);
    ASSERT_TRUE(copied);
    ASSERT_EQ(file->publishAs("copy"), UnnamedFile::PublishResult::published);
    // Three blocks of 1048576 bytes and the four of "tail" make 3145732. The odd tail catches a
    // copy that stops at a whole block.
    EXPECT_EQ(fs::file_size(target.path() / "copy"), 3u * (1 << 20) + 4);
}

} // namespace

namespace {

TEST(UnnamedFile, AReadOnlySourceGetsItsDateFirstAndItsModeLast)
{
    // As an ordinary user, a copy made read-only too early can no longer take the creation date.
    for (auto mode : {fs::perms(0444), fs::perms(0400), fs::perms(0640)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TemporaryFolder source;
        TemporaryFolder target;
        std::string original = source.write("ro.ogg", "read-only bytes");
        fs::permissions(original, mode);
        auto file = UnnamedFile::createInDirectory(target.path().string());
        ASSERT_TRUE(file);
        std::shared_ptr<NSError> error;
        ASSERT_TRUE(file->copyContentsFromURL(*NSURL::fileURLWithPath(original), &error))
            << error->localizedDescription();
        // The step that depends on the order: the contents are already copied, but the source's
        // read-only mode must not be in force on the copy yet.
        EXPECT_TRUE(file->setAttributes({{NSFileCreationDate, NSDate::fromUnix(1700000000)}}, &error))
            << error->localizedDescription();
        EXPECT_TRUE(file->synchronize(&error)) << error->localizedDescription();
        ASSERT_EQ(file->publishAs("ro.ogg"), UnnamedFile::PublishResult::published);
        // Read after publishing, by which time the source's mode must have been applied.
        EXPECT_EQ(fs::status(target.path() / "ro.ogg").permissions(), mode);
        EXPECT_EQ(readWholeFile(target.path() / "ro.ogg"), "read-only bytes");
    }
}

TEST(UnnamedFile, SparseSourcesStaySparse)
{
    std::vector<fs::path> places{fs::temp_directory_path()};
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
        places.emplace_back("/dev/shm"); // a copy across filesystems takes the other path
    }
    for (const auto& place : places) {
        SCOPED_TRACE(place.string());
        TemporaryFolder target;
        const fs::path source = place / ("vistello-sparse-" + target.path().filename().string());
        const std::string data(std::size_t{1} << 16, 'd');
        {
            std::ofstream out(source, std::ios::binary);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            // Jumps to 48 MiB after writing 64 KiB, which leaves a hole between the two pieces of
            // data. With the resize below, 128 KiB of data sit in a file of 64 MiB.
            out.seekp(std::streamoff{48} << 20);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        fs::resize_file(source, std::uintmax_t{64} << 20); // ends in a hole
        struct stat before {};
        ASSERT_EQ(::stat(source.c_str(), &before), 0);
        // st_blocks counts units of 512 bytes. Fully allocated, 64 MiB would take 131072 of them,
        // while the data alone needs 256; if the allocation reaches the size, there are no holes
        // to preserve. The source is removed first because the skip leaves the test.
        if (before.st_blocks * 512 >= before.st_size) {
            fs::remove(source);
            GTEST_SKIP() << "this filesystem does not keep holes";
        }
        auto file = UnnamedFile::createInDirectory(target.path().string());
        ASSERT_TRUE(file);
        const bool copied = file->copyContentsFromURL(*NSURL::fileURLWithPath(source.string()));
        ASSERT_TRUE(copied && file->synchronize());
        ASSERT_EQ(file->publishAs("copy"), UnnamedFile::PublishResult::published);
        struct stat after {};
        ASSERT_EQ(::stat((target.path() / "copy").c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        // Allows 64 blocks, or 32 KiB, for differences in how filesystems allocate; a filled hole
        // would exceed that by far.
        EXPECT_LE(after.st_blocks, before.st_blocks + 64) << "holes were filled";
        // Holes read as zeros, so comparing the contents also shows that both pieces of data
        // landed at the right offsets.
        EXPECT_EQ(readWholeFile(target.path() / "copy"), readWholeFile(source));
        fs::remove(source);
    }
}

// What a writer sets on its hidden work file while it writes.
void markAsWork(const fs::path& path)
{
    const std::string mark = "import in progress";
    // An ASSERT needs a function returning void and leaves only this helper, so the calling test
    // carries on after a failure here.
    ASSERT_EQ(::setxattr(path.c_str(), "user.vistello.unfinished", mark.data(), mark.size(), 0), 0) << path;
}

// Forces the hidden-name path that filesystems without O_TMPFILE take.
TEST(UnnamedFile, HiddenNameLeftoversOfDeadWritersAreSweptLiveOnesKept)
{
    TemporaryFolder folder;
    // Four files that differ in what the sweep looks at. This one has the prefix and the mark but
    // no lock, and must go; the others lack one of these conditions and must stay: the live
    // writer's is locked, one has another prefix and the user's file carries no mark.
    markAsWork(folder.write(".unnamed-deadwriter0000000", std::string(4096, 'x'))); // a writer killed mid-write
    markAsWork(folder.write(".unnamed-livewriter0000000", "being written"));
    folder.write(".other-hidden", "not ours");
    folder.write(".unnamed-usersownfile00000", "a user's file that merely has such a name");
    FileDescriptor live(::open((folder / ".unnamed-livewriter0000000").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(live);
    // A flock lock belongs to the open file description, so it holds against other opens even
    // within this process and lasts until "live" is closed at the end of the test.
    ASSERT_EQ(::flock(live.get(), LOCK_EX | LOCK_NB), 0); // what a live writer holds

    // Creating a hidden work file is what triggers the sweep; the test makes no separate call for
    // it.
    auto file = UnnamedFile::createInDirectory(folder.path().string(), nullptr, UnnamedFile::Strategy::hiddenName);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->isHiddenName());
    auto names = entries(folder.path());
    EXPECT_EQ(std::count(names.begin(), names.end(), ".unnamed-deadwriter0000000"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".unnamed-livewriter0000000"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".other-hidden"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".unnamed-usersownfile00000"), 1);
    EXPECT_EQ(names.size(), 4u); // and the new writer's own hidden file

    // A second writer's sweep leaves the first writer's file alone, and a failed or dropped write takes its
    // hidden file with it.
    auto second = UnnamedFile::createInDirectory(folder.path().string(), nullptr, UnnamedFile::Strategy::hiddenName);
    ASSERT_TRUE(second);
    // The four from before plus the second writer's file, so the first writer's work file survived
    // although it is marked as unfinished.
    EXPECT_EQ(entries(folder.path()).size(), 5u);
    EXPECT_FALSE(second->copyContentsFromURL(*NSURL::fileURLWithPath(folder / "missing")));
    second.reset();
    // Published under a name like a work file's, it is the user's file from then on: no sweep takes it.
    ASSERT_TRUE(file->copyContentsFromURL(*NSURL::fileURLWithPath(folder.write("source", "shared"))));
    ASSERT_EQ(file->publishAs(".unnamed-publishedfile0000"), UnnamedFile::PublishResult::published);
    fs::remove(folder / "source");
    // Dropping the object after publishing must not remove the file, unlike dropping one that was
    // never published.
    file.reset();
    // Sweeps once more while the published file, with its work-like name, has no writer left to
    // hold a lock on it. It must survive on account of having been published.
    auto third = UnnamedFile::createInDirectory(folder.path().string(), nullptr, UnnamedFile::Strategy::hiddenName);
    ASSERT_TRUE(third);
    third.reset();
    // Both unpublished writers took their hidden files with them, so the three files kept from the
    // start and the published one remain.
    EXPECT_EQ(entries(folder.path()),
              (std::vector<std::string>{".other-hidden", ".unnamed-livewriter0000000", ".unnamed-publishedfile0000",
                                        ".unnamed-usersownfile00000"}));
}

} // namespace
