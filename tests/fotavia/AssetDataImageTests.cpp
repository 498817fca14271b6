/*
 * Checks how asset data made from an image stores it as a JPEG, names the file after the
 * identifier, and reads it back with or without a size limit. Every test works in its own scratch
 * temporary folder. Construction does the write, so a test prepares the folder first, builds the
 * asset data, and then looks at the files left behind. A failed write leaves the object usable
 * with its URL and size, and keeps an earlier file at that name intact.
 */
#include "Fotavia/Models/AssetData.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>

using namespace Fotavia;
namespace fs = std::filesystem;

namespace {

TEST(AssetDataImage, StoresInTheTemporaryFolderAndReplaces)
{
    ScratchTemporaryFolder tmp;
    // 600 by 400 pixels at scale 2 make a logical size of 300 by 200.
    AssetData first(quadrantImage(600, 400, 2), "abc");
    EXPECT_EQ(first.url()->path(), (tmp.path() / "abc.jpg").string());
    EXPECT_EQ(first.localIdentifier(), "abc");
    EXPECT_EQ(first.mediaType(), PHAssetMediaType::image);
    EXPECT_EQ(first.size(), (CGSize{300, 200})); // logical, not pixels
    EXPECT_EQ(first.duration(), 0);
    EXPECT_FALSE(first.creationDate());
    EXPECT_FALSE(first.modificationDate());

    // The same identifier gives the same path, so this write replaces the first file; reading back
    // 80 by 60 shows the new contents.
    AssetData second(quadrantImage(80, 60), "abc");
    EXPECT_EQ(second.url()->path(), first.url()->path());
    auto image = second.image(std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (CGSize{80, 60}));
}

TEST(AssetDataImage, NoImageRemovesAndWritesNothing)
{
    ScratchTemporaryFolder tmp;
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before the asset data is built.
    std::ofstream(tmp.path() / "old.jpg") << "old";
    // Without an image the old file under the name goes away, so it cannot be taken for this
    // asset's picture.
    AssetData data(nullptr, "old");
    EXPECT_FALSE(fs::exists(tmp.path() / "old.jpg"));
    EXPECT_EQ(data.size(), (CGSize{0, 0}));
    EXPECT_EQ(data.mediaType(), PHAssetMediaType::image);
    EXPECT_EQ(data.duration(), 0);
    EXPECT_FALSE(data.image(std::nullopt));
}

TEST(AssetDataImage, GivenUrlIsUsedAsGiven)
{
    ScratchTemporaryFolder tmp;
    // The folder "none" does not exist and is not created, so the write fails. The URL and the
    // image's size are kept all the same.
    const auto missingFolder = NSURL::fileURLWithPath((tmp.path() / "none" / "x.jpg").string());
    AssetData data(quadrantImage(10, 10), "x", missingFolder);
    EXPECT_EQ(data.url()->path(), missingFolder->path());
    EXPECT_FALSE(fs::exists(missingFolder->path()));
    EXPECT_EQ(data.size(), (CGSize{10, 10}));
}

TEST(AssetDataImage, IdentifierBecomesOneFileNameInTheTemporaryFolder)
{
    ScratchTemporaryFolder tmp;
    // Stands outside the temporary folder under a name that an unescaped "../x" could reach.
    std::ofstream(tmp.root() / "x.jpg") << "outside";
    // Slashes, percent signs and null bytes are percent-encoded, and so are identifiers made of
    // dots alone. Encoding the percent sign keeps names apart: "50%2F" becomes "50%252F", while
    // "50/" would become "50%2F". The explicit length 5 keeps the null byte inside the string.
    struct Row {
        std::string identifier;
        std::string fileName;
    } rows[] = {
        {"../x", "..%2Fx.jpg"},
        {"../../x", "..%2F..%2Fx.jpg"},
        {"a/b/L0/001", "a%2Fb%2FL0%2F001.jpg"},
        {".", "%2E.jpg"},
        {"..", "%2E%2E.jpg"},
        {"50%2F", "50%252F.jpg"},
        {std::string("nul\0x", 5), "nul%00x.jpg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fileName);
        AssetData data(quadrantImage(8, 8), row.identifier);
        EXPECT_EQ(data.url()->path(), (tmp.path() / row.fileName).string());
        EXPECT_TRUE(fs::is_regular_file(tmp.path() / row.fileName));
        // Only the file name is encoded; the identifier is returned as it was given.
        EXPECT_EQ(data.localIdentifier(), row.identifier);
    }
    EXPECT_TRUE(fs::exists(tmp.root() / "x.jpg")); // nothing outside was touched

    // A directory at the target is never removed.
    fs::create_directories(tmp.path() / "dir.jpg" / "inner");
    AssetData data(quadrantImage(8, 8), "dir");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "dir.jpg" / "inner"));
}

TEST(AssetDataImage, RoundTripKeepsSizeAndOrientation)
{
    ScratchTemporaryFolder tmp;
    AssetData data(quadrantImage(64, 48), "quad");
    auto image = data.image(std::nullopt);
    ASSERT_TRUE(image);
    const auto& cg = *image->cgImage();
    ASSERT_EQ(cg.width(), 64u);
    ASSERT_EQ(cg.height(), 48u);
    // JPEG is lossy, so each colour channel may differ by up to 24. The shifts 0, 8 and 16 visit
    // the three low bytes and leave out alpha: 255 against 231 passes, 255 against 230 fails.
    auto near = [](std::uint32_t pixel, std::uint32_t expected) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>((pixel >> shift) & 0xff);
            const int b = static_cast<int>((expected >> shift) & 0xff);
            if (std::abs(a - b) > 24) {
                return false;
            }
        }
        return true;
    };
    // Three corners are enough to tell orientation: a mirrored image would swap red and green, and
    // one turned upside down would swap red and blue. The samples lie away from the borders
    // between colours, where compression blends them.
    EXPECT_TRUE(near(cg.pixelAt(8, 8), 0xFFFF0000));  // red top-left
    EXPECT_TRUE(near(cg.pixelAt(56, 8), 0xFF00FF00)); // green top-right
    EXPECT_TRUE(near(cg.pixelAt(8, 40), 0xFF0000FF)); // blue bottom-left
}

TEST(AssetDataImage, MaxDimension)
{
    ScratchTemporaryFolder tmp;
    AssetData data(quadrantImage(400, 300), "sizes");
    // The limit applies to the longer side and the other follows in proportion: 400 to 100 is a
    // quarter, so 300 becomes 75. The largest integer must behave like any other generous limit,
    // and zero or less gives no image.
    struct Row {
        const char* name;
        std::optional<std::int64_t> maxDimension;
        std::optional<CGSize> expected;
    } rows[] = {
        {"none", std::nullopt, CGSize{400, 300}},
        {"smaller", 100, CGSize{100, 75}},
        {"larger: never enlarged", 1000, CGSize{400, 300}},
        {"largest integer", std::numeric_limits<std::int64_t>::max(), CGSize{400, 300}},
        {"zero", 0, std::nullopt},
        {"negative", -5, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = data.image(row.maxDimension);
        // Stops before the size is read if an image is present where none is expected, or the
        // reverse.
        ASSERT_EQ(static_cast<bool>(image), row.expected.has_value());
        if (image) {
            EXPECT_EQ(image->size(), *row.expected);
        }
    }
    AssetData missing(NSURL::fileURLWithPath((tmp.path() / "missing.jpg").string()), "m", PHAssetMediaType::image, {},
                      0, std::nullopt, std::nullopt);
    EXPECT_FALSE(missing.image(std::nullopt));
}

} // namespace

namespace {

// Binary mode keeps the bytes unchanged, so two results can be compared for identical files.
std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels that do not compress: its JPEG is far larger than 4 KiB.
std::shared_ptr<UIImage> noiseImage(std::size_t w, std::size_t h)
{
    // The fixed seed makes the pixels, and so the JPEG, the same on every run.
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Bytes 3, 7, 11 and so on are alpha and stay opaque; the others take the low byte of a
        // random number.
        pixels[i] = i % 4 == 3 ? 0xFF : static_cast<std::uint8_t>(random());
    }
    return std::make_shared<UIImage>(std::make_shared<CGImage>(w, h, w * 4, std::move(pixels)), 1.0);
}

// A set, because a directory is listed in no particular order. Comparing it with one name also
// reveals leftover temporary files.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace

TEST(AssetDataImage, WhatIsPlantedAtTheNameIsReplacedNeverWrittenThrough)
{
    // The name is predictable, so another user can plant something under it ahead of the write. In a
    // shared sticky folder their link cannot be removed by us: a folder we may not change stands for that.
    struct Row {
        const char* what;
        std::function<void(const fs::path& target, const fs::path& victim)> plant;
        bool folderLocked;
    };
    // create_symlink takes the file pointed to first and the link second, hence the swapped
    // arguments.
    const auto link = [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); };
    const Row rows[] = {
        {"a link to another file", link, false},
        {"a dangling link", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + ".new", t); },
         false},
        {"a hard link to another file", [](const fs::path& t, const fs::path& v) { fs::create_hard_link(v, t); },
         false},
        {"a link that cannot be removed", link, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchTemporaryFolder tmp;
        const fs::path victim = tmp.root() / "victim.txt";
        std::ofstream(victim) << "someone else's file";
        // Planted before the asset data exists, because its constructor does the write.
        row.plant(tmp.path() / "abc.jpg", victim);
        if (row.folderLocked) {
            // Without write permission on the folder, entries can be neither removed nor created
            // in it.
            fs::permissions(tmp.path(), fs::perms(0555));
            // Root passes the folder's mode, so the row has nothing to show there.
            if (std::ofstream(tmp.path() / "probe")) {
                fs::remove(tmp.path() / "probe");
                // The mode is put back before the row is skipped, so that the folder can be
                // emptied again.
                fs::permissions(tmp.path(), fs::perms(0755));
                continue;
            }
        }

        AssetData data(quadrantImage(40, 20), "abc");
        // Restored before the checks, so that a failed one does not leave a locked folder behind.
        fs::permissions(tmp.path(), fs::perms(0755));
        EXPECT_EQ(contentsOf(victim), "someone else's file");
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(victim.string() + ".new"));
        EXPECT_EQ(namesIn(tmp.path()), std::set<std::string>{"abc.jpg"});
        if (row.folderLocked) {
            // The link could not be replaced, so the write was given up. There is no picture to
            // read back, and the remaining checks do not apply.
            EXPECT_TRUE(fs::is_symlink(tmp.path() / "abc.jpg"));
            continue;
        }
        // symlink_status looks at the entry itself; following it would accept a link to a regular
        // file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp.path() / "abc.jpg")));
        // Back to one link: the name was given a new file, and the shared one was not overwritten
        // in place.
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        auto image = data.image(std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (CGSize{40, 20}));
    }
}

TEST(AssetDataImage, AFailedWriteLeavesThePreviousFileAsItWas)
{
    ScratchTemporaryFolder tmp;
    AssetData first(quadrantImage(40, 20), "abc");
    const std::string before = contentsOf(tmp.path() / "abc.jpg");
    ASSERT_FALSE(before.empty());

    // A disk that fills up part-way: writes past 4 KiB fail (EFBIG) while the limit holds.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // afterwards.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    AssetData second(noiseImage(600, 600), "abc");
    // The limit holds for the whole process, so it is lifted before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(contentsOf(tmp.path() / "abc.jpg"), before);
    EXPECT_EQ(namesIn(tmp.path()), std::set<std::string>{"abc.jpg"}); // nothing half-written left beside it
    // The same picture without the limit is stored in full, which shows that the second write
    // failed for its size and for nothing else.
    AssetData third(noiseImage(600, 600), "abc");
    EXPECT_GT(fs::file_size(tmp.path() / "abc.jpg"), 4096u);
}
