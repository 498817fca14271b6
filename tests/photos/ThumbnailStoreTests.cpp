/*
 * Checks that thumbnails are made when pictures are added, served by the image manager, renewed
 * when an original changes, and survive damage to the file that holds them. The tests work by
 * colour: pictures are solid red or blue, and a stored thumbnail is painted differently from its
 * original, so the colour of a delivered image tells which of the two it came from. The fixture
 * gives a test a scratch library and an image manager; helpers add pictures, read the store
 * directly and gather what a request delivers. Later tests open libraries of their own, because
 * they spoil the thumbnail file or need a generated library. Order matters throughout: a picture
 * must be added before its thumbnails can be painted, dropped or damaged.
 */
#include "Foundation/NSNumber.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "OriginalsStore.hpp"
#include "PhotoTestSupport.hpp"
#include "Photos/PHCachingImageManager.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Sqlite.hpp"
#include "SyntheticLibrary.hpp"
#include "ThumbnailStore.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRed = 0xffff0000u;
constexpr std::uint32_t kBlue = 0xff0000ffu;

// A picture of one colour survives scaling and cropping, so a test can sample a pixel well inside
// it and still know what to expect.
CGImage solid(std::size_t width, std::size_t height, std::uint32_t argb)
{
    // Four bytes a pixel and no padding between rows, which is why the stride handed to CGImage is
    // exactly width * 4.
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        std::memcpy(pixels.data() + i, &argb, 4);
    }
    return CGImage(width, height, width * 4, std::move(pixels));
}

std::string writeSolid(const fs::path& file, std::size_t width, std::size_t height, std::uint32_t argb)
{
    const auto jpeg = vistello::encodeJPEG(solid(width, height, argb), 0.9);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path goes back to a caller that imports it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    return file.string();
}

// An encode that fails gives an empty vector, while withSegment needs at least the two bytes of a
// start marker in what it is handed.
std::vector<std::uint8_t> jpegOf(const CGImage& image)
{
    return vistello::encodeJPEG(image, 0.9).value_or(std::vector<std::uint8_t>{});
}

// `jpeg` with a segment put after its start marker: APP1 EXIF holding only an orientation, or a comment of `size`
// bytes.
std::vector<std::uint8_t> withSegment(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker,
                                      std::vector<std::uint8_t> body)
{
    // A JPEG segment's length counts its own two bytes but not the marker, and is stored high byte
    // first. A comment of 20000 bytes gives 20002, written as 0x4E 0x22. Sixteen bits hold it, so
    // a body may have at most 65533 bytes.
    const std::size_t length = body.size() + 2;
    std::vector<std::uint8_t> out = {
        0xFF, 0xD8, 0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    // The six bytes already in `out` include a start marker, so the two that open `jpeg` are left
    // out of the size and of the copy.
    out.resize(out.size() + body.size() + jpeg.size() - 2);
    // The inner copy runs first and returns the position just after the body, which is where the
    // rest of the picture goes on.
    std::copy(jpeg.begin() + 2, jpeg.end(), std::copy(body.begin(), body.end(), out.begin() + 6));
    return out;
}

// The 8 in the body is the offset of IFD0, counted from "II" and not from "Exif". The entry's
// value field is four bytes wide, so the orientation is followed by zeros; the last four zeros say
// that no other IFD follows. The body is 32 bytes, which makes the segment length 34.
std::vector<std::uint8_t> withOrientation(const std::vector<std::uint8_t>& jpeg, std::uint8_t orientation)
{
    // "Exif\0\0", a little-endian TIFF header, and IFD0 with one entry: 0x0112 SHORT 1 = orientation.
    return withSegment(jpeg, 0xE1, {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,          0, 8, 0, 0, 0, 1, 0,
                                    0x12, 0x01, 3,   0,   1, 0, 0,   0,   orientation, 0, 0, 0, 0, 0, 0, 0});
}

std::vector<std::uint8_t> withComment(const std::vector<std::uint8_t>& jpeg, std::size_t size)
{
    return withSegment(jpeg, 0xFE, std::vector<std::uint8_t>(size, 'x'));
}

// Whether a pixel is mostly the given primary (JPEG shifts colours a little).
bool near(std::uint32_t pixel, std::uint32_t argb)
{
    // Only blue, green and red are compared; alpha is left out. A channel may be off by 40, while
    // kRed and kBlue differ by 255 in two channels, so one can't pass for the other.
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((pixel >> shift) & 0xff);
        const int b = static_cast<int>((argb >> shift) & 0xff);
        if (std::abs(a - b) > 40) {
            return false;
        }
    }
    return true;
}

// What one call of the result handler brought. Either part may be absent, so a test checks `image`
// before it calls centre(), which reads through it.
struct Delivery {
    std::shared_ptr<UIImage> image;
    std::optional<PHImageResultInfo> info;
    bool degraded() const
    {
        // A delivery without info, or whose info lacks the key, counts as final. The waits below
        // rely on this to end.
        return info && info->count(PHImageResultIsDegradedKey) &&
               std::static_pointer_cast<NSNumber>(info->at(PHImageResultIsDegradedKey))->boolValue();
    }
    std::uint32_t centre() const
    {
        const auto& cg = image->cgImage();
        return cg->pixelAt(cg->width() / 2, cg->height() / 2);
    }
};

class ThumbnailsTest : public ::testing::Test {
protected:
    // ASSERT_TRUE here ends the set-up as a fatal failure, and GoogleTest then skips the test
    // body, so tests use library_ without checking it.
    void SetUp() override
    {
        library_ = openScratchLibrary(scratch_);
        ASSERT_TRUE(library_);
    }

    std::string libraryPath() const { return (scratch_.path() / "lib").string(); }

    // The identifier is taken inside the change block and returned after the change has been
    // waited for. Tests read the store straight afterwards, so they count on the thumbnails being
    // there by then. A failed change is recorded but doesn't stop the test.
    std::string add(const std::string& file)
    {
        std::string id;
        EXPECT_EQ(library_->performChangesAndWait([&](PHChangeRequest& r) { id = r.addAsset(file)->localIdentifier; }),
                  nullptr);
        return id;
    }

    // The lookup is by prefix, so a whole identifier is passed to get the one asset meant; null
    // when nothing matches.
    std::shared_ptr<PHAsset> asset(const std::string& id)
    {
        auto found = library_->assetsWithLocalIdentifierPrefix(id);
        return found.empty() ? nullptr : found.front();
    }

    // A new store object is opened on each call, so a test sees what is in the file and not what
    // an earlier object may hold.
    std::unique_ptr<ThumbnailStore> store()
    {
        auto folder = valueOf(LibraryFolder::open(libraryPath()));
        return valueOf(ThumbnailStore::open(*folder));
    }

    // One entry for each row, in the order rows() gives them. Tests compare with {256, 512}, so
    // they also rely on the smaller side coming first, and a doubled row would show up as an extra
    // entry.
    std::vector<std::int64_t> sidesOf(const std::string& id)
    {
        std::vector<std::int64_t> sides;
        for (const auto& row : valueOf(store()->rows())) {
            if (row.identifier == id) {
                sides.push_back(row.side);
            }
        }
        return sides;
    }

    // Every delivery of one request, up to the final one.
    std::vector<Delivery> request(const std::shared_ptr<PHAsset>& asset, CGSize size)
    {
        Collector<Delivery> deliveries;
        manager_->requestImageForAsset(asset, size, PHImageContentMode::aspectFit, nullptr,
                                       [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo> info) {
                                           deliveries.add({std::move(image), std::move(info)});
                                       });
        // A delivery without an image ends the wait even if it is marked degraded, so a request
        // that fails isn't waited for as if more were to come. Callers therefore check the image
        // themselves.
        return deliveries.waitUntil([](const std::vector<Delivery>& all) {
            return !all.empty() && (!all.back().degraded() || !all.back().image);
        });
    }

    // The asset's thumbnails replaced by blue ones made of the same original (so a blue image came from the store).
    void paintStoredBlue(const std::string& id)
    {
        auto s = store();
        // Asking for side 1 is met by whatever size is stored; the row is wanted only for its
        // `source`.
        auto found = valueOf(s->find(id, 1));
        ASSERT_TRUE(found);
        // 512 by 341 is what a 1200 by 800 original scales to: 800 * 512 / 1200 = 341.3. Tests
        // that paint use an original of that size.
        auto blue = valueOf(makeThumbnails(solid(512, 341, kBlue)));
        // The source is put back unchanged, so the store still takes the blue rows as made from
        // the present original. With another source they would be stale and not be served.
        valueOf(s->put({{id, found->source, blue}}));
    }

    // Declared first, so it is destroyed last: the manager and the library are gone before their
    // folder is.
    ScratchFolder scratch_;
    std::shared_ptr<PHPhotoLibrary> library_;
    // One manager for the whole test, so what an earlier request cached is still there for a later
    // one.
    std::shared_ptr<PHCachingImageManager> manager_ = std::make_shared<PHCachingImageManager>();
};

TEST_F(ThumbnailsTest, AddMakesThemAtEachSizeAndRemovingTheAssetDropsThem)
{
    const std::string big = add(writeSolid(scratch_.path() / "big.jpg", 1200, 800, kRed));
    const std::string small = add(writeSolid(scratch_.path() / "small.jpg", 200, 100, kRed));
    EXPECT_EQ(sidesOf(big), (std::vector<std::int64_t>{256, 512}));
    EXPECT_EQ(sidesOf(small), (std::vector<std::int64_t>{200})); // a small picture keeps its own size, once
    // 300 lies between the stored sides, and the larger one must be chosen so that the image is
    // scaled down and never up.
    auto found = valueOf(store()->find(big, 300));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->thumbnail.side, 512);
    auto image = decodeThumbnail(found->thumbnail, 512);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 512u);
    EXPECT_EQ(image->height(), 341u);
    EXPECT_TRUE(near(image->pixelAt(100, 100), kRed));

    ASSERT_EQ(library_->performChangesAndWait([&](PHChangeRequest& r) { r.deleteAsset(big); }), nullptr);
    EXPECT_TRUE(sidesOf(big).empty());
    EXPECT_EQ(sidesOf(small).size(), 1u);
    const auto report = PHLibraryCheck::run(libraryPath(), false);
    EXPECT_TRUE(report.thumbnailsMissing.empty());
    EXPECT_TRUE(report.thumbnailsStale.empty());
}

// A small JPEG that needs no turning is stored as its own thumbnail, without an encode; one to turn upright, or one
// carrying much besides its picture, is encoded.
TEST_F(ThumbnailsTest, ASmallUprightJPEGIsItsOwnThumbnail)
{
    const auto plain = jpegOf(solid(200, 100, kRed));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        bool itself;
        std::size_t width, height;
    };
    // Orientation 6 swaps the sides, so 200 by 100 becomes 100 by 200. Orientation 3 keeps them,
    // so there only the `itself` column tells that the picture was encoded anew.
    const Case cases[] = {
        {"upright, no metadata", plain, true, 200, 100},
        {"orientation 1", withOrientation(plain, 1), true, 200, 100},
        {"orientation 6 (turned on its side)", withOrientation(plain, 6), false, 100, 200},
        {"orientation 3 (upside down)", withOrientation(plain, 3), false, 200, 100},
        {"much besides the picture", withComment(plain, 20000), false, 200, 100},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = scratch_.path() / ("small" + std::to_string(++n) + ".jpg");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        const std::string id = add(file.string());
        // The same for every case: the longer side is 200 whether or not the picture was turned.
        EXPECT_EQ(sidesOf(id), (std::vector<std::int64_t>{200}));
        auto found = valueOf(store()->find(id, 1));
        ASSERT_TRUE(found);
        // Compares whole files byte by byte, so a thumbnail taken as it is keeps its metadata too,
        // as with orientation 1.
        EXPECT_EQ(found->thumbnail.jpeg == c.file, c.itself);
        auto image = decodeThumbnail(found->thumbnail, 200);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_TRUE(near(image->pixelAt(c.width / 2, c.height / 2), kRed));
    }
    const auto report = PHLibraryCheck::run(libraryPath(), false);
    EXPECT_TRUE(report.thumbnailsMissing.empty());
    EXPECT_TRUE(report.thumbnailsStale.empty());
}

// A put writes its rows size by size; an asset named twice in one keeps what it is given last.
TEST_F(ThumbnailsTest, APutNamingAnAssetTwiceKeepsItsLastThumbnails)
{
    const std::string id = add(writeSolid(scratch_.path() / "red.jpg", 1200, 800, kRed));
    auto s = store();
    const auto source = valueOf(s->find(id, 1))->source;
    // Both entries carry the same source, so only their order in the put can decide between red
    // and blue.
    valueOf(s->put({{id, source, valueOf(makeThumbnails(solid(512, 341, kRed)))},
                    {id, source, valueOf(makeThumbnails(solid(512, 341, kBlue)))}}));
    EXPECT_EQ(sidesOf(id), (std::vector<std::int64_t>{256, 512}));
    // Each size is checked, because rows written size by size could end up with the last picture
    // in one size and the first in the other.
    for (const std::int64_t side : {256, 512}) {
        SCOPED_TRACE(side);
        auto found = valueOf(s->find(id, side));
        ASSERT_TRUE(found);
        auto image = decodeThumbnail(found->thumbnail, static_cast<std::size_t>(side));
        ASSERT_TRUE(image);
        EXPECT_TRUE(near(image->pixelAt(10, 10), kBlue));
    }
}

TEST_F(ThumbnailsTest, CheckReportsMissingAndStaleAndThumbsMakesWhatIsMissing)
{
    const std::string a = add(writeSolid(scratch_.path() / "a.jpg", 900, 600, kRed));
    const std::string b = add(writeSolid(scratch_.path() / "b.jpg", 900, 600, kBlue));
    const std::string gone = "0BADC0DE-0000-4000-8000-000000000000/L0/001";
    {
        auto s = store();
        // After this `a` has no rows at all: missing, but not stale.
        valueOf(s->drop({a}));
        auto found = valueOf(s->find(b, 1));
        ASSERT_TRUE(found);
        auto other = found->source;
        other.contentHash += 1; // made of another original
        // `b` now has a row whose source doesn't match its original, so it is reported both as
        // missing and as stale. `gone` names no asset in the library, so it is stale only,
        // although its source is a real one.
        valueOf(s->put({{b, other, {found->thumbnail}}, {gone, found->source, {found->thumbnail}}}));
    }
    auto report = PHLibraryCheck::run(libraryPath(), false);
    // Identifiers are made at import, so their sorted order isn't known beforehand; both sides are
    // sorted before they are compared.
    std::sort(report.thumbnailsMissing.begin(), report.thumbnailsMissing.end());
    std::vector<std::string> missing{a, b};
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(report.thumbnailsMissing, missing);
    std::vector<std::string> stale{b, gone};
    std::sort(stale.begin(), stale.end());
    EXPECT_EQ(report.thumbnailsStale, stale);

    std::vector<std::pair<std::size_t, std::size_t>> steps;
    auto built = PHThumbnails::build(libraryPath(),
                                     [&](std::size_t done, std::size_t total) { steps.emplace_back(done, total); });
    // Two made are `a` and `b`; two dropped are `b` and `gone`. `b` counts in both, since its
    // stale row goes and new ones are made.
    EXPECT_EQ(built.made, 2u);
    EXPECT_EQ(built.present, 0u);
    EXPECT_EQ(built.staleDropped, 2u);
    EXPECT_TRUE(built.failed.empty());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), (std::pair<std::size_t, std::size_t>{2, 2}));
    report = PHLibraryCheck::run(libraryPath(), false);
    EXPECT_TRUE(report.thumbnailsMissing.empty());
    EXPECT_TRUE(report.thumbnailsStale.empty());
    EXPECT_EQ(sidesOf(a), (std::vector<std::int64_t>{256, 512}));

    // A second run finds everything made: it resumes, it does not start again.
    built = PHThumbnails::build(libraryPath());
    EXPECT_EQ(built.made, 0u);
    EXPECT_EQ(built.present, 2u);

    // Repair drops stale ones (missing ones are for `thumbs` to make).
    valueOf(store()->put({{gone, {}, {{10, {1, 2, 3}}}}}));
    // The report of a repairing run lists what it found, so `gone` is still in it; only the next
    // run shows that it was dropped.
    report = PHLibraryCheck::run(libraryPath(), true);
    EXPECT_EQ(report.thumbnailsStale, std::vector<std::string>{gone});
    EXPECT_TRUE(PHLibraryCheck::run(libraryPath(), false).thumbnailsStale.empty());
}

TEST_F(ThumbnailsTest, ImageManagerAnswersFromTheStoreAndTheOriginalAfterIt)
{
    const std::string id = add(writeSolid(scratch_.path() / "a.jpg", 1200, 800, kRed));
    paintStoredBlue(id);
    auto picture = asset(id);
    ASSERT_TRUE(picture);

    // A size the store holds: one final delivery, from it.
    auto deliveries = request(picture, {300, 300});
    // 300 is within the largest stored side of 512, so the store's image is good enough to be
    // final and the original isn't needed.
    ASSERT_EQ(deliveries.size(), 1u);
    ASSERT_TRUE(deliveries[0].image);
    EXPECT_EQ(deliveries[0].image->cgImage()->width(), 300u);
    EXPECT_TRUE(near(deliveries[0].centre(), kBlue));

    // A size only the original has: the quick image from the store, then the original.
    deliveries = request(picture, {1000, 1000});
    // 1000 is more than the 512 the store holds, so its blue image can only be a first, degraded
    // answer and the red original must follow.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[0].degraded());
    ASSERT_TRUE(deliveries[0].image);
    EXPECT_TRUE(near(deliveries[0].centre(), kBlue));
    ASSERT_TRUE(deliveries[1].image);
    EXPECT_FALSE(deliveries[1].degraded());
    EXPECT_EQ(deliveries[1].image->cgImage()->width(), 1000u);
    EXPECT_TRUE(near(deliveries[1].centre(), kRed));

    // Warming the cache reads the store too.
    const std::size_t before = manager_->cachedCost();
    manager_->startCachingImagesForAssets({picture}, {100, 100}, PHImageContentMode::aspectFit, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager_->cachedCost() > before; }));
    // Same size and content mode as the warmed image, so that the request can be met by it. Blue
    // shows that the warming didn't go to the original.
    deliveries = request(picture, {100, 100});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(near(deliveries[0].centre(), kBlue));
}

TEST_F(ThumbnailsTest, AChangedOriginalIsStaleAndTheFirstRequestStoresNewOnes)
{
    const std::string id = add(writeSolid(scratch_.path() / "a.jpg", 1200, 800, kRed));
    paintStoredBlue(id);
    auto picture = asset(id);
    ASSERT_TRUE(picture);
    // The original written over (same size, another time): the blue thumbnails no longer belong to it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    // UTIME_OMIT leaves the access time alone; only the modification time is set, to 1000000
    // seconds. The bytes stay as they were, so the time alone has to make the thumbnails stale.
    ASSERT_EQ(::utimensat(AT_FDCWD, picture->originalPath().c_str(), times, 0), 0);
    EXPECT_EQ(PHLibraryCheck::run(libraryPath(), false).thumbnailsStale, std::vector<std::string>{id});
    auto deliveries = request(picture, {300, 300});
    ASSERT_FALSE(deliveries.empty());
    ASSERT_TRUE(deliveries.back().image);
    EXPECT_TRUE(near(deliveries.back().centre(), kRed));
    for (const auto& delivery : deliveries) {
        EXPECT_TRUE(near(delivery.centre(), kRed)); // the quick one too: from the original, not the stale store
    }
    // Read right after the final delivery, so the new rows have to be in the store by the time
    // that delivery is made.
    auto found = valueOf(store()->find(id, 256));
    ASSERT_TRUE(found);
    // The source keeps its time in nanoseconds: 1000000 seconds are 10^15 of them.
    EXPECT_EQ(found->source.modified, std::int64_t{1000000} * 1'000'000'000);
    EXPECT_TRUE(near(decodeThumbnail(found->thumbnail, 256)->pixelAt(100, 60), kRed));
    EXPECT_TRUE(PHLibraryCheck::run(libraryPath(), false).thumbnailsStale.empty());

    // An asset without thumbnails (from before them) gets them from its first request.
    valueOf(store()->drop({id}));
    EXPECT_TRUE(near(request(picture, {200, 200}).back().centre(), kRed));
    // The request was for 200 pixels, yet both usual sizes are stored: what is kept doesn't depend
    // on the size asked for.
    EXPECT_EQ(sidesOf(id), (std::vector<std::int64_t>{256, 512}));
}

TEST_F(ThumbnailsTest, ADamagedOrForeignThumbnailFileNeverStopsARequest)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& outside)> spoil;
        bool setAside; // the file is moved aside and a new one made
    };
    const std::vector<Case> cases = {
        {"emptied", [](const fs::path& file, const fs::path&) { fs::resize_file(file, 0); }, false},
        {"garbage",
         [](const fs::path& file, const fs::path&) {
             std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(40000, 'x');
         },
         true},
        {"damaged pages",
         [](const fs::path& file, const fs::path&) {
             // Opened for reading and writing together, which keeps the contents; opening for
             // output alone would empty the file.
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             // The first 16384 bytes stay whole, the SQLite header among them, so the file still
             // begins like a database; the next 32768 bytes are overwritten.
             out.seekp(16384);
             out << std::string(32768, '\x5a');
         },
         true},
        {"link",
         [](const fs::path& file, const fs::path& outside) {
             // A link can't be created under a name that is taken, so the file has to go first.
             fs::remove(file);
             fs::create_symlink(outside, file);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder and library, so damage from one can't reach the next.
        ScratchFolder scratch;
        std::shared_ptr<NSError> error;
        const fs::path lib = scratch.path() / "lib";
        // Opened before the file is spoiled and kept open to the end, so the damage happens under
        // a library in use.
        auto library = PHPhotoLibrary::openLibraryAtPath(lib.string(), true, error);
        ASSERT_TRUE(library);
        std::string id;
        ASSERT_EQ(library->performChangesAndWait([&](PHChangeRequest& r) {
            id = r.addAsset(writeSolid(scratch.path() / "a.jpg", 1200, 800, kRed))->localIdentifier;
        }),
                  nullptr);
        // The WAL checkpointed into the file, so that damage to it is damage to what is read.
        {
            auto db = valueOf(SqliteDatabase::open((lib / ThumbnailStore::kFileName).string(), false));
            valueOf(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        const fs::path outside = scratch.path() / "user-file";
        // The text is compared at the end, to show that nothing was written through the link.
        std::ofstream(outside) << "a user's file";
        c.spoil(lib / ThumbnailStore::kFileName, outside);
        const auto movedAside = [&] {
            bool moved = false;
            // Only the start of the name is compared, as the rest varies; the iterator looks at
            // the library folder itself and not into its subfolders.
            for (const auto& entry : fs::directory_iterator(lib)) {
                moved = moved || entry.path().filename().string().starts_with("thumbnails.sqlite.damaged-");
            }
            return moved;
        };
        // A check that only reports says what is wrong and changes nothing.
        const auto checked = PHLibraryCheck::run(lib.string(), false);
        // An empty file is a valid SQLite database without tables, so "emptied" is the one case
        // with no problem to report.
        EXPECT_EQ(checked.thumbnailProblem.empty(), std::string(c.name) == "emptied") << checked.thumbnailProblem;
        EXPECT_FALSE(movedAside());

        auto picture = library->assetsWithLocalIdentifierPrefix(id).front();
        // A new manager has nothing cached, so the request has to deal with the spoiled file.
        auto manager = std::make_shared<PHCachingImageManager>();
        Collector<Delivery> deliveries;
        manager->requestImageForAsset(picture, {300, 300}, PHImageContentMode::aspectFit, nullptr,
                                      [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo> info) {
                                          deliveries.add({std::move(image), std::move(info)});
                                      });
        // From the original (a quick image may come first): the last delivery is the final image.
        const auto got = deliveries.waitUntil([](const std::vector<Delivery>& all) {
            return !all.empty() && (!all.back().degraded() || !all.back().image);
        });
        ASSERT_FALSE(got.empty());
        ASSERT_TRUE(got.back().image);
        EXPECT_FALSE(got.back().degraded());
        EXPECT_TRUE(near(got.back().centre(), kRed));

        // An add goes on working whatever the file is.
        ASSERT_EQ(library->performChangesAndWait(
                      [&](PHChangeRequest& r) { r.addAsset(writeSolid(scratch.path() / "b.jpg", 600, 400, kBlue)); }),
                  nullptr);
        // Looked at only after both a request and an add, so either of them may be the one that
        // moves the file.
        EXPECT_EQ(movedAside(), c.setAside);
        std::ifstream in(outside);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a user's file");
        EXPECT_TRUE(fs::exists(outside));
        if (std::string(c.name) == "link") {
            EXPECT_TRUE(fs::is_symlink(lib / ThumbnailStore::kFileName)); // left alone, never removed
            const auto report = PHLibraryCheck::run(lib.string(), false);
            EXPECT_FALSE(report.thumbnailProblem.empty());
            EXPECT_THROW(PHThumbnails::build(lib.string()), std::runtime_error);
        } else {
            // The thumbnail file works again: a rebuild gives every asset its thumbnails.
            PHThumbnails::build(lib.string());
            // Covers both pictures: the one added before the damage and the one added after it.
            EXPECT_TRUE(PHLibraryCheck::run(lib.string(), false).thumbnailsMissing.empty());
        }
    }
}

// The benchmarks' synthetic library with pictures is one the store takes as its own: nothing missing or stale
// for check, and a grid's requests answered from the thumbnails written (a request that missed them would store
// new ones), in each asset's colour.
TEST_F(ThumbnailsTest, ASyntheticLibraryWithPicturesIsWholeAndAnswersFromItsThumbnails)
{
    constexpr std::size_t kAssets = 20;
    const std::string path = (scratch_.path() / "synthetic").string();
    valueOf(SyntheticLibrary::write(path, kAssets, 2, SyntheticLibrary::Originals::pictures));
    const auto report = PHLibraryCheck::run(path, false);
    EXPECT_TRUE(report.orphans.empty());
    EXPECT_TRUE(report.missing.empty());
    EXPECT_TRUE(report.outside.empty());
    EXPECT_TRUE(report.links.empty());
    EXPECT_TRUE(report.thumbnailsMissing.empty());
    EXPECT_TRUE(report.thumbnailsStale.empty());
    EXPECT_TRUE(report.thumbnailProblem.empty()) << report.thumbnailProblem;

    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(path, false, error);
    ASSERT_TRUE(library);
    auto all = library->fetchAllAssets();
    ASSERT_EQ(all->count(), static_cast<std::int64_t>(kAssets));
    const CGSize cell{SyntheticLibrary::kCellPixels, SyntheticLibrary::kCellPixels};
    // Every third asset is enough: 0, 3 and so on to 18, seven of the twenty.
    for (std::size_t i = 0; i < kAssets; i += 3) {
        SCOPED_TRACE("asset " + std::to_string(i));
        auto picture = all->objectAtIndex(static_cast<std::int64_t>(i));
        ASSERT_TRUE(picture);
        Collector<Delivery> deliveries;
        // Asks with aspectFill, as a grid does, so it can't go through request(), which uses
        // aspectFit.
        manager_->requestImageForAsset(picture, cell, PHImageContentMode::aspectFill, nullptr,
                                       [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo> info) {
                                           deliveries.add({std::move(image), std::move(info)});
                                       });
        // Waits for the first delivery of any kind; a degraded one would end the wait too and then
        // fail the check below.
        const auto got = deliveries.waitUntil([](const std::vector<Delivery>& d) { return !d.empty(); });
        ASSERT_EQ(got.size(), 1u); // final at once: from the store
        ASSERT_TRUE(got[0].image);
        EXPECT_FALSE(got[0].degraded());
        // The colour is looked up by position, so the list must come in the order the assets were
        // written.
        EXPECT_TRUE(near(got[0].centre(), SyntheticLibrary::pictureColour(i)));
        // The full picture from its original.
        auto full = request(picture, PHImageManagerMaximumSize);
        ASSERT_TRUE(full.back().image);
        EXPECT_EQ(full.back().image->cgImage()->width(), SyntheticLibrary::kPictureWidth);
        EXPECT_TRUE(near(full.back().centre(), SyntheticLibrary::pictureColour(i)));
    }
    auto folder = valueOf(LibraryFolder::open(path));
    const auto rows = valueOf(valueOf(ThumbnailStore::open(*folder))->rows());
    EXPECT_EQ(rows.size(), kAssets); // one each, none added by the requests

    // The default writes lists only: no thumbnails and no originals.
    const std::string plain = (scratch_.path() / "plain").string();
    valueOf(SyntheticLibrary::write(plain, kAssets, 2));
    EXPECT_FALSE(fs::exists(fs::path(plain) / ThumbnailStore::kFileName));
    // With no originals written, check counts all twenty assets under `outside`.
    EXPECT_EQ(PHLibraryCheck::run(plain, false).outside.size(), kAssets);
}

} // namespace
