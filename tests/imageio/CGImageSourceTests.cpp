/*
 * These tests build small pictures in memory or read sample files, open them as a CGImageSource
 * from a URL or from bytes, and check the size, colours and orientation of the image made from
 * index 0. The helpers below build the options, so a test states only its limit or flag. Reading
 * can fail when the source is created or later when the image is made, and both return null. The
 * cause is then read from the failure noted for the calling thread, so tests that check it clear
 * that note before each attempt.
 */
#include "Foundation/Result.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "TestImages.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

using vistello::clearFailure;
using vistello::notedFailure;
using vistello::PropertyList;

using namespace TestImages;

namespace {

std::shared_ptr<CGImageSource> sourceAt(const std::string& path)
{
    return CGImageSourceCreateWithURL(NSURL::fileURLWithPath(path));
}

std::shared_ptr<CGImage> thumbnail(const std::shared_ptr<CGImageSource>& source, const CGImageSourceOptions& options)
{
    return CGImageSourceCreateThumbnailAtIndex(source, 0, options);
}

// Without a size limit this asks for the image at full size. The transform has to be requested,
// because without it the stored pixels come back unturned. Floats are allowed here, but they
// appear only for deep images.
CGImageSourceOptions upright()
{
    return {{kCGImageSourceShouldAllowFloat, true}, {kCGImageSourceCreateThumbnailWithTransform, true}};
}

// The limit is taken as a PropertyList so that callers can pass an integer, a double or even text,
// and so test how each kind is read.
CGImageSourceOptions upright(PropertyList maxPixelSize)
{
    auto options = upright();
    options[kCGImageSourceThumbnailMaxPixelSize] = std::move(maxPixelSize);
    return options;
}

std::string dataFile(const std::string& name)
{
    return std::string(IMAGEIO_TEST_DATA) + "/" + name;
}

} // namespace

TEST(CGImageSource, JPEGRoundTripKeepsSizeAndOrientation)
{
    ScratchFolder folder;
    const auto path = folder.write("round.jpg", jpeg(quadrants(300, 200), 1.0));
    auto source = sourceAt(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pixelWidth(), 300u);
    EXPECT_EQ(source->pixelHeight(), 200u);
    auto image = thumbnail(source, upright());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 300u);
    EXPECT_EQ(image->height(), 200u);
    // Four bytes a pixel with no padding at the end of a row: 300 x 4 = 1200.
    EXPECT_EQ(image->bytesPerRow(), 300u * 4);
    expectQuadrants(*image, {kRed, kGreen, kBlue, kWhite});
}

TEST(CGImageSource, AppliesEveryExifOrientationOnlyWhenAsked)
{
    // Stored: 64 x 32, red | green over blue | white.
    struct Row {
        // The four colours are listed as top-left, top-right, bottom-left, bottom-right of the
        // image as shown.
        int orientation;
        std::size_t width, height;
        std::array<std::uint32_t, 4> shown;
    };
    // Orientations 5 to 8 swap the sides, so 64 x 32 becomes 32 x 64. For example, 6 is a quarter
    // turn clockwise: the stored bottom-left blue moves to the top-left and the stored top-left
    // red to the top-right, which gives blue, red over white, green.
    const Row rows[] = {
        {1, 64, 32, {kRed, kGreen, kBlue, kWhite}}, {2, 64, 32, {kGreen, kRed, kWhite, kBlue}},
        {3, 64, 32, {kWhite, kBlue, kGreen, kRed}}, {4, 64, 32, {kBlue, kWhite, kRed, kGreen}},
        {5, 32, 64, {kRed, kBlue, kGreen, kWhite}}, {6, 32, 64, {kBlue, kRed, kWhite, kGreen}},
        {7, 32, 64, {kWhite, kGreen, kBlue, kRed}}, {8, 32, 64, {kGreen, kWhite, kRed, kBlue}},
    };
    ScratchFolder folder;
    // Encoded once, so the rows differ only in the Exif data wrapped around the same picture.
    const auto plain = jpeg(quadrants(64, 32));
    for (const Row& row : rows) {
        SCOPED_TRACE("orientation " + std::to_string(row.orientation));
        // Exif data may be written in either byte order, and both must give the same orientation.
        for (bool bigEndian : {false, true}) {
            auto source = CGImageSourceCreateWithData(withExif(plain, row.orientation, {}, bigEndian));
            ASSERT_TRUE(source);
            EXPECT_EQ(source->orientation(), row.orientation);
            auto shown = thumbnail(source, upright());
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->width(), row.width);
            EXPECT_EQ(shown->height(), row.height);
            expectQuadrants(*shown, row.shown);

            // Without the transform the stored layout must come back for every orientation, so the
            // width stays 64 even for 5 to 8.
            auto stored = thumbnail(source, {{kCGImageSourceCreateThumbnailWithTransform, false}});
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->width(), 64u);
            expectQuadrants(*stored, {kRed, kGreen, kBlue, kWhite});
        }
    }
}

TEST(CGImageSource, MaxPixelSizeBoundsTheLargerSide)
{
    struct Row {
        const char* name;
        PropertyList maxPixelSize; // an empty dictionary: not set
        std::size_t width, height; // 0 x 0: no image
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The larger side takes the limit and the other side follows in proportion, rounded to the
    // nearest pixel: 7 gives 400 x 7 / 600 = 4.67, so 5, and 1 gives 0.67, so 1. A limit below one
    // pixel, or NaN, gives no image, while text counts as no limit. 1.8e19 exceeds the largest
    // signed 64-bit integer, about 9.2e18, so it checks that a huge limit does not wrap into a
    // small or negative one.
    const Row rows[] = {
        {"absent", PropertyList(), 600, 400},
        {"smaller", 300, 300, 200},
        {"fractional rounds down", 300.9, 300, 200},
        {"integer kind", PropertyList(std::int64_t{150}), 150, 100},
        {"odd", 7, 7, 5},
        {"one", 1, 1, 1},
        {"equal", 600, 600, 400},
        {"larger never enlarges", 5000, 600, 400},
        {"huge", 1e300, 600, 400},
        {"beyond 64 bits", 1.8e19, 600, 400},
        {"infinite", inf, 600, 400},
        {"zero", 0, 0, 0},
        {"negative", -300, 0, 0},
        {"below one", 0.5, 0, 0},
        {"negative infinite", -inf, 0, 0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {"text is ignored", "300", 600, 400},
    };
    // One source serves all the rows, so a refused limit must not spoil later calls: the text row
    // still has to decode after the NaN row failed.
    auto source = CGImageSourceCreateWithData(jpeg(quadrants(600, 400)));
    ASSERT_TRUE(source);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the "absent" row holds a dictionary, and it leaves the option out altogether. The
        // text row does pass its value, so it really tests a limit of the wrong kind.
        auto image = thumbnail(source, row.maxPixelSize.dictionary() ? upright() : upright(row.maxPixelSize));
        if (row.width == 0) {
            EXPECT_FALSE(image);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), row.width);
        EXPECT_EQ(image->height(), row.height);
        // At 7 x 5 or 1 x 1 the quadrants are too small for a dependable colour check, so those
        // rows check the size alone.
        if (row.width >= 8) {
            expectQuadrants(*image, {kRed, kGreen, kBlue, kWhite});
        }
    }
}

TEST(CGImageSource, MaxPixelSizeAppliesToTheOrientedImage)
{
    // Turned by orientation 6, 600 x 400 becomes 400 x 600. The height is then the larger side,
    // and halving it to 300 gives 200 x 300.
    auto source = CGImageSourceCreateWithData(withExif(jpeg(quadrants(600, 400)), 6));
    auto image = thumbnail(source, upright(300));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 200u);
    EXPECT_EQ(image->height(), 300u);
    expectQuadrants(*image, {kBlue, kRed, kWhite, kGreen});
}

TEST(CGImageSource, EmbeddedThumbnailOnlyWhenLargeEnough)
{
    // The main image is red, the embedded 160 x 120 thumbnail green, so the colour tells which was used.
    const auto file = withExif(jpeg(flat(1200, 900, kRed)), 1, jpeg(flat(160, 120, kGreen)));
    auto source = CGImageSourceCreateWithData(file);
    ASSERT_TRUE(source);
    struct Row {
        const char* name;
        CGImageSourceOptions options;
        std::size_t width;
        std::uint32_t colour;
    };
    CGImageSourceOptions always = upright(100);
    always[kCGImageSourceCreateThumbnailFromImageAlways] = true;
    // This flag permits making a thumbnail from the main image when none is embedded. One is
    // embedded here, so the result must stay green.
    CGImageSourceOptions ifAbsent = upright(100);
    ifAbsent[kCGImageSourceCreateThumbnailFromImageIfAbsent] = true;
    // The embedded picture is 160 pixels wide, so it serves limits up to and including 160. At 161
    // it would have to be enlarged, so the main image is scaled down instead. With no limit, the
    // full 1200 pixels are wanted and the embedded picture is far too small.
    const Row rows[] = {
        {"smaller than the embedded one", upright(100), 100, kGreen},
        {"as large as the embedded one", upright(160), 160, kGreen},
        {"larger than the embedded one", upright(161), 161, kRed},
        {"no size asks for the full image", upright(), 1200, kRed},
        {"always from the image", always, 100, kRed},
        {"if absent changes nothing", ifAbsent, 100, kGreen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = thumbnail(source, row.options);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), row.width);
        EXPECT_TRUE(near(image->pixelAt(image->width() / 2, image->height() / 2), row.colour));
    }
}

TEST(CGImageSource, EmbeddedThumbnailFollowsTheImageOrientation)
{
    // The embedded picture is stored unturned, like the main one, and the single orientation tag
    // must be applied to it as well. Turned by 8, 240 x 160 becomes 160 x 240, and the limit of
    // 120 halves that to 80 x 120.
    const auto file = withExif(jpeg(quadrants(1200, 800)), 8, jpeg(quadrants(240, 160)));
    auto image = thumbnail(CGImageSourceCreateWithData(file), upright(120));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 80u);
    EXPECT_EQ(image->height(), 120u);
    expectQuadrants(*image, {kGreen, kWhite, kRed, kBlue});
}

TEST(CGImageSource, OtherFormatsDecodeThroughTheGeneralPath)
{
    struct Row {
        const char* file;
        int tolerance; // CMYK goes through a colour profile: only its geometry is checked
    };
    // A tolerance of 0 demands the exact colours, also from the 16-bit PNG once it is reduced to 8
    // bits a channel. 255 is the widest gap an 8-bit channel can have, so it accepts any colour.
    const Row rows[] = {{"quad.png", 0}, {"quad.webp", 0},  {"quad.tif", 0},
                        {"quad.gif", 0}, {"cmyk.jpg", 255}, {"quad16.png", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        auto source = sourceAt(dataFile(row.file));
        ASSERT_TRUE(source);
        auto full = thumbnail(source, upright());
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width(), 64u);
        EXPECT_EQ(full->height(), 32u);
        const auto got = quadrantColours(*full);
        const std::array<std::uint32_t, 4> expected{kRed, kGreen, kBlue, kWhite};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(near(got[i], expected[i], row.tolerance)) << std::hex << got[i];
        }
        auto small = thumbnail(source, upright(16));
        ASSERT_TRUE(small);
        EXPECT_EQ(small->width(), 16u);
        EXPECT_EQ(small->height(), 8u);
    }
}

TEST(CGImageSource, AlphaIsPremultipliedAndFloatsOnlyForDeepImagesWhenAllowed)
{
    auto alpha = thumbnail(sourceAt(dataFile("alpha.png")), upright());
    ASSERT_TRUE(alpha);
    // Alpha and red are the two high bytes. Full red 0xFF under alpha 0x80 is stored as 0xFF x
    // 0x80 / 0xFF = 0x80, so both bytes read 0x80.
    EXPECT_TRUE(near(alpha->pixelAt(8, 8), 0x80800000, 2)) << std::hex << alpha->pixelAt(8, 8); // half red
    // Multiplying by an alpha of zero wipes the colour too, so the blue of the file must not show
    // up in the pixel.
    EXPECT_EQ(alpha->pixelAt(8, 24), 0u);                                                       // clear blue
    EXPECT_TRUE(alpha->floatPixels().empty()); // 8 bits: nothing to keep

    auto deep = sourceAt(dataFile("quad16.png"));
    auto withFloats = thumbnail(deep, upright());
    ASSERT_TRUE(withFloats);
    // Four floats a pixel, in the order red, green, blue, alpha. The size is asserted first
    // because the lines below index into the vector.
    ASSERT_EQ(withFloats->floatPixels().size(), 64u * 32 * 4);
    EXPECT_FLOAT_EQ(withFloats->floatPixels()[0], 1.0f); // red, top-left
    EXPECT_FLOAT_EQ(withFloats->floatPixels()[1], 0.0f);
    EXPECT_FLOAT_EQ(withFloats->floatPixels()[3], 1.0f);

    // The same deep source without the float option: depth alone must not produce float pixels.
    auto without = thumbnail(deep, {{kCGImageSourceCreateThumbnailWithTransform, true}});
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->floatPixels().empty());
}

// Each failure names its cause, noted for the calling thread (the public calls answer only null).
TEST(CGImageSource, UnreadableOrDamagedFilesGiveNoImageAndSayWhy)
{
    ScratchFolder folder;
    const auto good = jpeg(quadrants(256, 256));
    const auto png = readFile(dataFile("quad.png"));
    // A header claiming 60000 x 60000 pixels over almost no data.
    auto hugeHeader = good;
    // Finds the JPEG frame header, which holds the height and then the width as two big-endian
    // bytes each, and sets both to 0xEA60 = 60000. The bound on i keeps the last write, at i + 8,
    // inside the data. 60000 x 60000 is 3.6 billion pixels, above the 2^30 (about 1.07 billion)
    // named in the expected cause.
    for (std::size_t i = 2; i + 8 < hugeHeader.size(); ++i) {
        if (hugeHeader[i] == 0xFF && hugeHeader[i + 1] == 0xC0) {
            hugeHeader[i + 5] = 0xEA;
            hugeHeader[i + 6] = 0x60;
            hugeHeader[i + 7] = 0xEA;
            hugeHeader[i + 8] = 0x60;
            break;
        }
    }
    hugeHeader.resize(hugeHeader.size() / 2);
    const std::string locked = folder.write("locked.jpg", good);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const bool canReadEverything = ::geteuid() == 0; // root reads a file without permissions
    struct Row {
        const char* name;
        std::string path;
        // An empty cause skips the row. That happens when the tests run as root, who could read
        // the locked file, so no failure would follow.
        std::string cause; // in the noted failure's description; the path is named too
    };
    const Row rows[] = {
        {"missing file", (folder.path() / "missing.jpg").string(), "No such file or directory"},
        {"folder", folder.path().string(), "Is a directory"},
        {"unreadable file", locked, canReadEverything ? "" : "Permission denied"},
        {"empty file", folder.write("empty.jpg", {}), "the file is empty"},
        {"text", folder.write("text.jpg", {'h', 'e', 'l', 'l', 'o'}), "not a picture format"},
        {"JPEG cut in the image data",
         folder.write("cut.jpg", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}),
         "decoding the JPEG data: the data ends before the image does"},
        {"JPEG cut in the image data, its end marker put back",
         folder.write("cut-end.jpg",
                      [&] {
                          std::vector<std::uint8_t> cut(good.begin(),
                                                        good.begin() + static_cast<long>(good.size() / 2));
                          // With the end marker back in place the file finishes like a whole JPEG,
                          // so the loss must be noticed from the image data running out and not
                          // from a missing end.
                          cut.insert(cut.end(), {0xFF, 0xD9});
                          return cut;
                      }()),
         "decoding the JPEG data: the data ends before the image does"},
        {"JPEG cut in the header", folder.write("cuthead.jpg", {good.begin(), good.begin() + 40}), "JPEG"},
        {"JPEG signature alone", folder.write("sig.jpg", {0xFF, 0xD8, 0xFF}), "JPEG"},
        {"huge dimensions, little data", folder.write("huge.jpg", hugeHeader), "more than 2^30 pixels"},
        {"SVG, a document format",
         folder.write("doc.svg",
                      [] {
                          const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                                                  "<rect width=\"8\" height=\"8\" fill=\"red\"/></svg>";
                          return std::vector<std::uint8_t>(svg.begin(), svg.end());
                      }()),
         "not a picture format this system reads"},
        {"PNG cut short", folder.write("cut.png", {png.begin(), png.begin() + static_cast<long>(png.size()) - 30}),
         "decoding the image"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.cause.empty()) {
            continue;
        }
        // The note outlives the call that made it. Without clearing it, the failure of the
        // previous row could satisfy the checks of this one.
        clearFailure();
        auto source = sourceAt(row.path);
        // Most rows may fail either on opening or on decoding, but a document format must be
        // refused on opening.
        if (std::string(row.name).starts_with("SVG")) {
            EXPECT_FALSE(source);
        }
        // The header was readable, so the damage must show when decoding, both at full size and
        // when shrunk to 64. A source that could not be opened must instead have noted a failure
        // that names the path.
        if (source) {
            EXPECT_FALSE(thumbnail(source, upright()));
            EXPECT_FALSE(thumbnail(source, upright(64)));
        } else {
            ASSERT_TRUE(notedFailure());
            EXPECT_NE(notedFailure()->describe().find(row.path), std::string::npos) << notedFailure()->describe();
        }
        ASSERT_TRUE(notedFailure());
        EXPECT_NE(notedFailure()->describe().find(row.cause), std::string::npos) << notedFailure()->describe();
    }
    EXPECT_FALSE(CGImageSourceCreateWithURL(nullptr));
    EXPECT_FALSE(CGImageSourceCreateWithURL(NSURL::URLWithString("https://example.invalid/a.jpg")));
    EXPECT_NE(notedFailure()->describe().find("not a file URL: https://example.invalid/a.jpg"), std::string::npos);
    EXPECT_FALSE(CGImageSourceCreateThumbnailAtIndex(nullptr, 0, upright()));
    // Index 1 is out of range even for a good picture, as a source offers a single image. The null
    // source above must simply give null.
    EXPECT_FALSE(CGImageSourceCreateThumbnailAtIndex(CGImageSourceCreateWithData(good), 1, upright()));
    EXPECT_NE(notedFailure()->describe().find("only image 0"), std::string::npos);
}

TEST(CGImageSource, ManyThreadsDecodingAtOnceAgree)
{
    // A turned JPEG, a plain JPEG and a PNG, so that different kinds of decoding overlap in time.
    const std::vector<std::shared_ptr<CGImageSource>> sources = {
        CGImageSourceCreateWithData(withExif(jpeg(quadrants(640, 480)), 6)),
        CGImageSourceCreateWithData(jpeg(quadrants(500, 300))),
        sourceAt(dataFile("quad.png")),
    };
    std::vector<std::shared_ptr<CGImage>> reference;
    for (const auto& source : sources) {
        ASSERT_TRUE(source);
        // The references are made on this thread before the others start, and are only read
        // afterwards, so they need no lock.
        reference.push_back(thumbnail(source, upright(100)));
        ASSERT_TRUE(reference.back());
    }
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    // One counter for each thread. A thread writes only its own element and the vector keeps its
    // size, so no lock is needed, and the counts are read after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Thread t uses source (t + i) mod 3 in round i: thread 0 goes 0, 1, 2, 0 while
                // thread 1 goes 1, 2, 0, 1. Threads 0 and 3 follow the same sequence, so one
                // source is also shared by several threads.
                const std::size_t which = static_cast<std::size_t>(t + i) % sources.size();
                auto image = thumbnail(sources[which], upright(100));
                // The null check must come first, since a failed decode has no pixels to compare.
                // The comparison is exact: the same source and options must give identical bytes.
                if (!image || image->pixels() != reference[which]->pixels()) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

TEST(CGImageSource, GeneralPathAppliesOrientationToo)
{
    // A CMYK JPEG is decoded by the general path; turning it must move pixels as a quarter turn does.
    const auto cmyk = readFile(dataFile("cmyk.jpg"));
    auto plain = thumbnail(CGImageSourceCreateWithData(cmyk), upright());
    auto turned = thumbnail(CGImageSourceCreateWithData(withExif(cmyk, 6)), upright());
    ASSERT_TRUE(plain);
    ASSERT_TRUE(turned);
    // The swapped sides are asserted before the loop, as they keep the coordinates computed there
    // inside the plain image.
    ASSERT_EQ(turned->width(), plain->height());
    ASSERT_EQ(turned->height(), plain->width());
    for (std::size_t y = 0; y < turned->height(); y += 5) {
        for (std::size_t x = 0; x < turned->width(); x += 5) {
            // A clockwise quarter turn takes the pixel at (x, y) from column y, counting rows up
            // from the bottom. With a height of 32, the turned pixel (0, 0) is the plain (0, 31)
            // and the turned (30, 0) is the plain (0, 1). Turning moves pixels without blending
            // them, so they must match exactly.
            ASSERT_EQ(turned->pixelAt(x, y), plain->pixelAt(y, plain->height() - 1 - x)) << x << "," << y;
        }
    }
}

namespace {

// The checksum that PNG chunks carry, worked out bit by bit without a table. Empty input gives 0.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // The highest byte goes first: 20000 is 0x4E20 and becomes 00 00 4E 20. The shift must be
    // signed, or it would never drop below zero and end the loop.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A PNG whose header claims `width` x `height` RGB pixels, followed by the start of their data only:
// what the header promises is all a check before decoding may look at.
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height, bool interlaced)
{
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
        // Taken after the length is written, because the checksum covers the type and the data but
        // not the length.
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        appendBigEndian(out, crc32(out.data() + start, out.size() - start));
    };
    std::vector<std::uint8_t> ihdr;
    appendBigEndian(ihdr, width);
    appendBigEndian(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF}); // a zlib stream's first, empty block
    chunk("IEND", {});
    return out;
}

// A GIF whose screen and one frame are `width` x `height`, with the first pixels of data only.
std::vector<std::uint8_t> gifHeader(std::uint8_t widthHigh, std::uint8_t heightHigh)
{
    // Sizes are stored low byte first and the low bytes are fixed at 0, so each side is the given
    // byte times 256: 0x4E gives 78 x 256 = 19968. The frame repeats the size of the screen.
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', 0, widthHigh, 0, heightHigh, 0x80, 0, 0};
    out.insert(out.end(), {0, 0, 0, 0xFF, 0xFF, 0xFF});
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, 0, widthHigh, 0, heightHigh, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    return out;
}

} // namespace

// Pictures whose header promises more pixels than a decode may hold are refused from the header, before
// anything is decoded (so these rows take no time and no memory); small thumbnails are still made where
// the format can shrink while it is read.
TEST(CGImageSource, PixelBombsAreRefusedBeforeDecoding)
{
    ScratchFolder folder;
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<int> maxPixelSize; // none: full size
        const char* cause;
    };
    // 2^28 is 16384 x 16384 = 268,435,456 pixels, so 16385 x 16384 is over by a single column.
    // 20000 x 20000 is 400 million, above 2^28 but below 2^30, so it is refused at full size, and
    // also for a thumbnail where the format must be decoded whole. 40000 x 40000 is 1.6 billion,
    // above 2^30, and is refused even for a thumbnail.
    const Row rows[] = {
        {"PNG of 20000x20000 at full size", pngHeader(20000, 20000, false), std::nullopt, "more than 2^28 pixels"},
        {"PNG of 16385x16384 at full size", pngHeader(16385, 16384, false), std::nullopt, "more than 2^28 pixels"},
        {"interlaced PNG of 20000x20000, thumbnail", pngHeader(20000, 20000, true), 64, "decoded whole"},
        {"GIF of 19968x19968, thumbnail", gifHeader(0x4E, 0x4E), 64, "decoded whole"},
        {"PNG of 40000x40000, over the header limit", pngHeader(40000, 40000, false), 64, "more than 2^30 pixels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clearFailure();
        auto source = sourceAt(folder.write("bomb", row.bytes));
        // A picture may be refused on opening or when the image is made. Either is accepted here,
        // as long as the noted cause is the expected one.
        if (source) {
            EXPECT_FALSE(thumbnail(source, row.maxPixelSize ? upright(*row.maxPixelSize) : upright()));
        }
        ASSERT_TRUE(notedFailure());
        EXPECT_NE(notedFailure()->describe().find(row.cause), std::string::npos) << notedFailure()->describe();
    }
    // At the limit a full-size decode is allowed to start (this one fails on its missing data instead).
    clearFailure();
    // 16384 x 16384 is exactly 2^28, so the limit itself is still allowed. The failure noted below
    // must therefore not mention it.
    auto atLimit = sourceAt(folder.write("limit.png", pngHeader(16384, 16384, false)));
    ASSERT_TRUE(atLimit);
    EXPECT_FALSE(thumbnail(atLimit, upright()));
    ASSERT_TRUE(notedFailure());
    EXPECT_EQ(notedFailure()->describe().find("2^28"), std::string::npos) << notedFailure()->describe();
}
