// HEIF and AVIF pictures: orientation applied once, the file's own thumbnail image when it is large
// enough, EXIF dates, and files this system cannot decode.
//
// The files in data/ were made once with Debian's libheif 1.15 (x265 and aom encoders):
//   exif6.heic         heif-enc -q 90 -t 32 rot6.jpg, rot6.jpg being quad.png as a JPEG with EXIF
//                      Orientation 6, DateTimeOriginal "2024:05:06 07:08:09", OffsetTimeOriginal
//                      "+02:00", Make "Vistello", Model "Phone 1" (heif-enc 1.15 keeps the EXIF
//                      orientation and writes no rotation property)
//   quad.avif          heif-enc -q 90 -o quad.avif quad.jpg (quad.png as a JPEG; from PNG, aom 3.6 aborts)
//   irot6-exif6.heic   heic_bench generate --quadrants --width 64 --height 32 --orientation 6
//                      --exif-orientation 6 --thumbnail 32: a rotation property and the same EXIF
//                      orientation, as phones write them (libheif's encoder; heif-enc 1.15 cannot)
//   mirror5.heic       heic_bench generate --quadrants --width 64 --height 32 --orientation 5 (rotation
//                      and mirroring properties)
//   flat-thumb.heic    heic_bench generate --quadrants --width 64 --height 32 --thumbnail 32
//                      --flat-thumbnail: its 32 x 16 thumbnail image is flat grey, so which was used shows
//   deep10.heic        heif-enc -q 90 -b 10 -o deep10.heic quad16.png (10 bits a sample)
//   jpeg-coded.heif    quad.avif with its item type changed from 'av01' to 'jpeg', a coding libheif 1.15
//                      here cannot decode
// heic_bench is bench/heic's program (platform/imageio/peers/HeifPeers.cpp). Every quadrant picture is
// quad.png's: red, green, blue, white quarters, 64 x 32 as stored.
#include "Foundation/Result.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "ImageIO/MediaProperties.hpp"
#include "TestImages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

using vistello::clearFailure;
using vistello::MediaProperties;
using vistello::notedFailure;
using vistello::PropertyList;

using namespace TestImages;

namespace {

std::string dataFile(const std::string& name)
{
    return std::string(IMAGEIO_TEST_DATA) + "/" + name;
}

std::shared_ptr<CGImageSource> sourceAt(const std::string& name)
{
    return CGImageSourceCreateWithURL(NSURL::fileURLWithPath(dataFile(name)));
}

std::shared_ptr<CGImage> thumbnail(const std::shared_ptr<CGImageSource>& source, bool transform,
                                   std::int64_t maxPixelSize = 0, bool always = false)
{
    CGImageSourceOptions options{{kCGImageSourceCreateThumbnailWithTransform, transform}};
    if (maxPixelSize > 0) {
        options[kCGImageSourceThumbnailMaxPixelSize] = PropertyList(maxPixelSize);
    }
    if (always) {
        options[kCGImageSourceCreateThumbnailFromImageAlways] = PropertyList(true);
    }
    return CGImageSourceCreateThumbnailAtIndex(source, 0, options);
}

std::vector<std::uint8_t> readData(const std::string& name)
{
    std::ifstream in(dataFile(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(HeifImages, OrientationIsAppliedOnceWhicheverWayTheFileStatesIt)
{
    struct Row {
        const char* name;
        int orientation;
        std::array<std::uint32_t, 4> upright; // quarters after the orientation
    };
    const Row rows[] = {
        {"quad.avif", 1, {kRed, kGreen, kBlue, kWhite}},
        {"exif6.heic", 6, {kBlue, kRed, kWhite, kGreen}},       // EXIF only
        {"irot6-exif6.heic", 6, {kBlue, kRed, kWhite, kGreen}}, // property and EXIF: turned once
        {"mirror5.heic", 5, {kRed, kBlue, kGreen, kWhite}},     // rotation then mirroring
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto source = sourceAt(row.name);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->format(), CGImageSource::Format::heif);
        EXPECT_EQ(source->pixelWidth(), 64u); // as stored
        EXPECT_EQ(source->pixelHeight(), 32u);
        EXPECT_EQ(source->orientation(), row.orientation);

        auto stored = thumbnail(source, false);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width(), 64u);
        EXPECT_EQ(stored->height(), 32u);
        expectQuadrants(*stored, {kRed, kGreen, kBlue, kWhite}, 24);

        const bool turned = row.orientation >= 5;
        auto full = thumbnail(source, true);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width(), turned ? 32u : 64u);
        EXPECT_EQ(full->height(), turned ? 64u : 32u);
        expectQuadrants(*full, row.upright, 24);

        // The size limit holds for the upright picture too.
        auto small = thumbnail(source, true, 16);
        ASSERT_TRUE(small);
        EXPECT_EQ(std::max(small->width(), small->height()), 16u);
        EXPECT_EQ(small->width() > small->height(), !turned);
        expectQuadrants(*small, row.upright, 24);

        const auto bytes = readData(row.name);
        auto properties = MediaProperties::ofPicture(bytes);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->pixelWidth, turned ? 32u : 64u);
        EXPECT_EQ(properties->pixelHeight, turned ? 64u : 32u);
    }
}

TEST(HeifImages, TheFilesOwnThumbnailOnlyWhenLargeEnough)
{
    constexpr std::uint32_t kGrey = 0xFF808080;
    auto source = sourceAt("flat-thumb.heic");
    ASSERT_TRUE(source);
    struct Row {
        const char* name;
        std::int64_t maxPixelSize;
        bool always;
        bool fromThumbnail;
    };
    const Row rows[] = {
        {"smaller than the thumbnail", 20, false, true},      {"the thumbnail's own size", 32, false, true},
        {"larger than the thumbnail", 40, false, false},      {"full size", 0, false, false},
        {"small but from the image always", 20, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = thumbnail(source, true, row.maxPixelSize, row.always);
        ASSERT_TRUE(image);
        const std::size_t side = row.maxPixelSize > 0 ? static_cast<std::size_t>(row.maxPixelSize) : 64;
        EXPECT_EQ(image->width(), side);
        EXPECT_EQ(image->height(), side / 2);
        if (row.fromThumbnail) {
            expectQuadrants(*image, {kGrey, kGrey, kGrey, kGrey}, 24);
        } else {
            expectQuadrants(*image, {kRed, kGreen, kBlue, kWhite}, 24);
        }
    }
    // A thumbnail image turned as its primary image is comes upright the same way.
    auto turned = thumbnail(sourceAt("irot6-exif6.heic"), true, 20);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width(), 10u);
    EXPECT_EQ(turned->height(), 20u);
    expectQuadrants(*turned, {kBlue, kRed, kWhite, kGreen}, 24);
}

TEST(HeifImages, FloatSamplesOnlyForDeepImagesWhenAllowed)
{
    const CGImageSourceOptions allowFloat{{kCGImageSourceShouldAllowFloat, true},
                                          {kCGImageSourceCreateThumbnailWithTransform, true}};
    auto deep = CGImageSourceCreateThumbnailAtIndex(sourceAt("deep10.heic"), 0, allowFloat);
    ASSERT_TRUE(deep);
    ASSERT_EQ(deep->floatPixels().size(), 64u * 32 * 4);
    const auto at = [&](std::size_t x, std::size_t y, std::size_t c) {
        return deep->floatPixels()[(y * 64 + x) * 4 + c];
    };
    EXPECT_NEAR(at(8, 8, 0), 1.0f, 0.03f); // red, top-left
    EXPECT_NEAR(at(8, 8, 1), 0.0f, 0.03f);
    EXPECT_NEAR(at(8, 8, 3), 1.0f, 1e-6f);
    EXPECT_NEAR(at(56, 24, 2), 1.0f, 0.03f); // white, bottom-right
    expectQuadrants(*deep, {kRed, kGreen, kBlue, kWhite}, 24);
    // Shrunk, the floats follow the 8-bit pixels.
    auto shrinking = allowFloat;
    shrinking[kCGImageSourceThumbnailMaxPixelSize] = PropertyList(std::int64_t{16});
    auto small = CGImageSourceCreateThumbnailAtIndex(sourceAt("deep10.heic"), 0, shrinking);
    ASSERT_TRUE(small);
    ASSERT_EQ(small->floatPixels().size(), 16u * 8 * 4);
    EXPECT_NEAR(small->floatPixels()[((6 * 16) + 2) * 4 + 2], 1.0f, 0.03f); // blue, bottom-left
    EXPECT_NEAR(small->floatPixels()[((6 * 16) + 2) * 4 + 0], 0.0f, 0.03f);

    auto shallow = CGImageSourceCreateThumbnailAtIndex(sourceAt("exif6.heic"), 0, allowFloat);
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(shallow->floatPixels().empty()); // 8 bits: nothing to keep

    auto plain = thumbnail(sourceAt("deep10.heic"), true, 16);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->floatPixels().empty()); // not asked for
}

TEST(HeifImages, CaptureDateAndCameraComeFromTheExifBlock)
{
    const auto bytes = readData("exif6.heic");
    auto properties = MediaProperties::ofPicture(bytes);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->kind, MediaProperties::Kind::picture);
    EXPECT_EQ(properties->dateTaken, "2024:05:06 07:08:09");
    EXPECT_EQ(properties->dateOffset, "+02:00");
    EXPECT_EQ(properties->cameraMake, "Vistello");
    EXPECT_EQ(properties->cameraModel, "Phone 1");

    const auto none = readData("quad.avif");
    auto plain = MediaProperties::ofPicture(none);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->dateTaken, "");
}

TEST(HeifImages, UndecodableOrDamagedFilesFailAndSayWhy)
{
    // A coding this system has no decoder for: no source, and a reason naming it.
    clearFailure();
    EXPECT_FALSE(sourceAt("jpeg-coded.heif"));
    auto noted = notedFailure();
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->code, ENOTSUP);
    EXPECT_NE(noted->describe().find("no decoder for 'jpeg' compression"), std::string::npos) << noted->describe();
    const auto undecodable = readData("jpeg-coded.heif");
    auto failure = MediaProperties::Failure::notMedia;
    std::string why;
    EXPECT_FALSE(MediaProperties::ofPicture(undecodable, &failure, &why));
    EXPECT_EQ(failure, MediaProperties::Failure::unreadable);
    EXPECT_NE(why.find("'jpeg'"), std::string::npos) << why;

    // A header claiming 30000 x 20000 pixels: refused before decoding, whatever the size asked for (the
    // format is decoded whole).
    auto bomb = readData("quad.avif");
    const std::string ispe = "ispe";
    const auto at = std::search(bomb.begin(), bomb.end(), ispe.begin(), ispe.end());
    ASSERT_NE(at, bomb.end());
    const std::uint8_t size[8] = {0, 0, 0x75, 0x30, 0, 0, 0x4E, 0x20};
    std::copy(size, size + 8, at + 8);
    auto huge = CGImageSourceCreateWithData(bomb);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->pixelWidth(), 30000u);
    for (std::int64_t side : {0, 64}) {
        clearFailure();
        EXPECT_FALSE(thumbnail(huge, true, side));
        noted = notedFailure();
        ASSERT_TRUE(noted);
        EXPECT_NE(noted->describe().find("more than 2^28 pixels"), std::string::npos) << noted->describe();
    }

    // Cut anywhere: never a crash, never an image from data that is not all there.
    for (const char* name : {"exif6.heic", "quad.avif", "irot6-exif6.heic"}) {
        const auto whole = readData(name);
        for (std::size_t length : {std::size_t{16}, whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
            const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            clearFailure();
            auto source = CGImageSourceCreateWithData(cut);
            if (source) {
                EXPECT_FALSE(thumbnail(source, true, 0, true));
            }
            EXPECT_TRUE(notedFailure());
            failure = MediaProperties::Failure::notMedia;
            EXPECT_FALSE(MediaProperties::ofPicture(cut, &failure));
            // Past its file type box it is a HEIF file, damaged.
            EXPECT_EQ(failure, length > 64 ? MediaProperties::Failure::damaged : MediaProperties::Failure::notMedia);
        }
    }
}

TEST(HeifImages, ManyThreadsDecodingAtOnceAgree)
{
    CGImageSourcePrepareAll(); // as a host does before handing decodes to workers
    const char* names[] = {"irot6-exif6.heic", "quad.avif", "flat-thumb.heic", "deep10.heic"};
    std::vector<std::shared_ptr<CGImageSource>> sources;
    std::vector<std::array<std::uint32_t, 4>> expected;
    for (const char* name : names) {
        sources.push_back(sourceAt(name));
        ASSERT_TRUE(sources.back()) << name;
        auto image = thumbnail(sources.back(), true, 48);
        ASSERT_TRUE(image) << name;
        expected.push_back(quadrantColours(*image));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::size_t which = static_cast<std::size_t>(t + i) % sources.size();
                auto image = thumbnail(sources[which], true, 48);
                if (!image || quadrantColours(*image) != expected[which]) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}
