/*
 * Checks how a media file is classified: which subtypes follow from its name and measured
 * properties, which smart albums hold the asset, which files are refused and with what message,
 * and how date text becomes seconds since the reference date. The rules are written as tables of
 * rows, run by one loop that names the failing row through SCOPED_TRACE. File tests write or
 * damage their inputs in a ScratchFolder, or take them from IMAGEIO_TEST_DATA. Files in the large
 * table go through both probeMedia and probeOpenMedia, which must agree. The date test changes TZ
 * for the whole process, so tzset has to follow each change.
 */
#include "Foundation/FileDescriptor.hpp"
#include "LibrarySnapshot.hpp"
#include "MediaProbe.hpp"
#include "PhotoTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

using vistello::hasSubtype;

namespace {

// Calls subtypesFor on a MediaInfo filled in by hand, so no file of these names has to exist and
// each rule can be tried right at its limit.
TEST(MediaProbe, SubtypeRules)
{
    struct Row {
        const char* name;
        const char* file;
        PHAssetMediaType type;
        std::int64_t width, height;
        double frameRate;
        const char* lens;
        PHAssetMediaSubtype expected;
    };
    using S = PHAssetMediaSubtype;
    // Pairs of rows mark the limits. A 250 by 100 picture has a ratio of exactly 2.5 and counts as
    // a panorama, while 249 by 100 gives 2.49 and does not. Width must be the longer side, so 100
    // by 400 gets nothing. For videos 120 frames a second is slow motion and 60 is not. The last
    // row shows that a name rule for pictures is not applied to a video.
    const Row rows[] = {
        {"plain picture", "IMG_1.jpg", PHAssetMediaType::image, 400, 300, 0, "", S::none},
        {"screenshot by name", "Screenshot 2024.png", PHAssetMediaType::image, 400, 800, 0, "", S::photoScreenshot},
        {"selfie by name", "my_selfie.jpg", PHAssetMediaType::image, 300, 400, 0, "", S::selfPortrait},
        {"selfie by front lens", "IMG_2.jpg", PHAssetMediaType::image, 300, 400, 0, "iPhone front camera",
         S::selfPortrait},
        {"panorama at 2.5:1", "IMG_3.jpg", PHAssetMediaType::image, 250, 100, 0, "", S::photoPanorama},
        {"just under panorama", "IMG_4.jpg", PHAssetMediaType::image, 249, 100, 0, "", S::none},
        {"tall is no panorama", "IMG_5.jpg", PHAssetMediaType::image, 100, 400, 0, "", S::none},
        {"slow motion at 120 fps", "clip.mov", PHAssetMediaType::video, 64, 48, 120, "", S::videoHighFrameRate},
        {"normal video at 60 fps", "clip.mov", PHAssetMediaType::video, 64, 48, 60, "", S::none},
        {"time-lapse by name", "Timelapse sunset.mp4", PHAssetMediaType::video, 64, 48, 30, "", S::videoTimelapse},
        {"video named screenshot is no screenshot", "screenshot.mp4", PHAssetMediaType::video, 64, 48, 30, "", S::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MediaInfo info;
        info.mediaType = row.type;
        info.pixelWidth = row.width;
        info.pixelHeight = row.height;
        info.frameRate = row.frameRate;
        info.lensModel = row.lens;
        // The whole mask is compared, so an extra flag fails a row just as a missing one does. The
        // casts make a failure print as numbers.
        EXPECT_EQ(static_cast<std::uint64_t>(subtypesFor(row.file, info)), static_cast<std::uint64_t>(row.expected));
    }
}

// Asks smartAlbumContains about each subtype that smartSubtypes lists and compares the complete
// set, so an album too many is caught as well as one too few.
TEST(MediaProbe, SmartAlbumMembership)
{
    using S = PHAssetMediaSubtype;
    using C = PHAssetCollectionSubtype;
    struct Row {
        const char* name;
        PHAssetMediaType type;
        PHAssetMediaSubtype subtypes;
        bool favorite;
        std::set<C> albums;
    };
    // Type and flags both count. The slow-motion flag on a picture adds no album, and audio lands
    // in none at all although its row is a favourite with the self-portrait flag. Flags add up: a
    // panoramic screenshot is in both of those albums besides the user library.
    const Row rows[] = {
        {"picture", PHAssetMediaType::image, S::none, false, {C::smartAlbumUserLibrary}},
        {"favourite video",
         PHAssetMediaType::video,
         S::none,
         true,
         {C::smartAlbumUserLibrary, C::smartAlbumVideos, C::smartAlbumFavorites}},
        {"slow-motion video",
         PHAssetMediaType::video,
         S::videoHighFrameRate,
         false,
         {C::smartAlbumUserLibrary, C::smartAlbumVideos, C::smartAlbumSlomoVideos}},
        {"time-lapse",
         PHAssetMediaType::video,
         S::videoTimelapse,
         false,
         {C::smartAlbumUserLibrary, C::smartAlbumVideos, C::smartAlbumTimelapses}},
        {"selfie video",
         PHAssetMediaType::video,
         S::selfPortrait,
         false,
         {C::smartAlbumUserLibrary, C::smartAlbumVideos, C::smartAlbumSelfPortraits}},
        {"panoramic screenshot",
         PHAssetMediaType::image,
         S::photoPanorama | S::photoScreenshot,
         false,
         {C::smartAlbumUserLibrary, C::smartAlbumPanoramas, C::smartAlbumScreenshots}},
        {"picture with a video flag",
         PHAssetMediaType::image,
         S::videoHighFrameRate,
         false,
         {C::smartAlbumUserLibrary}},
        {"audio", PHAssetMediaType::audio, S::selfPortrait, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PHAsset::Record r;
        r.localIdentifier = "x";
        r.mediaType = row.type;
        r.mediaSubtypes = row.subtypes;
        r.favorite = row.favorite;
        PHAsset asset(r);
        std::set<C> albums;
        for (auto subtype : LibrarySnapshot::smartSubtypes()) {
            if (LibrarySnapshot::smartAlbumContains(subtype, asset)) {
                albums.insert(subtype);
            }
        }
        EXPECT_EQ(albums, row.albums);
    }
}

TEST(MediaProbe, ReadsPicturesAndNamesWhatItCannotRead)
{
    ScratchFolder folder;
    // 50 by 20 is exactly 2.5 to 1, so the panorama flag checked below has to come from the size
    // the probe measured itself.
    auto info = probeMedia(writePicture(folder.path() / "wide.ppm", 50, 20, 3));
    ASSERT_TRUE(info);
    EXPECT_EQ(info.value().pixelWidth, 50);
    EXPECT_EQ(info.value().pixelHeight, 20);
    EXPECT_TRUE(hasSubtype(info.value().subtypes, PHAssetMediaSubtype::photoPanorama));

    std::ofstream(folder.path() / "text.jpg") << "hello";
    // Three different failures: text under a picture's name, a file that does not exist, and a
    // folder. Each error has to contain the path, so that someone adding many files can tell which
    // one was refused.
    for (const auto& bad : {folder.path() / "text.jpg", folder.path() / "missing.png", folder.path()}) {
        SCOPED_TRACE(bad.string());
        auto result = probeMedia(bad.string());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().describe().find(bad.string()), std::string::npos);
    }
}

// Rewrites the frame header of the JPEG at `file` to claim `width` x `height`; the data stays as it was.
std::string resizeInHeader(const std::string& file, std::uint16_t width, std::uint16_t height)
{
    // Opened for reading and writing without truncation, so that the four size bytes can be
    // replaced in place.
    std::fstream jpeg(file, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> bytes((std::istreambuf_iterator<char>(jpeg)), std::istreambuf_iterator<char>());
    // Starts behind the two-byte start marker. Each segment is a two-byte marker followed by a
    // big-endian length that counts its own two bytes but not the marker, so a segment of length
    // 16 at offset 2 leads to the next at 2 + 2 + 16 = 20.
    std::size_t at = 2;
    // Stops at a baseline (C0) or progressive (C2) frame header. The bound of 9 keeps the size
    // bytes, at + 5 to at + 8, inside the file. The casts matter because char may be signed and a
    // byte such as 0xC0 would then compare as negative.
    while (at + 9 < bytes.size() && static_cast<std::uint8_t>(bytes[at + 1]) != 0xC0 &&
           static_cast<std::uint8_t>(bytes[at + 1]) != 0xC2) {
        at += 2 +
              ((std::size_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) | static_cast<std::uint8_t>(bytes[at + 3]));
    }
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_LT(at + 9, bytes.size()) << "no frame header in " << file;
    // The header stores height before width, high byte first. For 32768 by 32767 the bytes are 7F
    // FF 80 00.
    const char size[4] = {static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
                          static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
    // The size lies behind the marker (2 bytes), the length (2) and the sample precision (1),
    // hence 5. The seek also has to stand between reading and writing on the same file stream.
    jpeg.seekp(static_cast<std::streamoff>(at + 5));
    jpeg.write(size, 4);
    return file;
}

TEST(MediaProbe, TakesRasterPicturesAndCameraVideosAndRefusesDocumentsAndCutOffData)
{
    ScratchFolder folder;
    const std::string data = IMAGEIO_TEST_DATA;
    struct Row {
        std::string file;
        PHAssetMediaType type; // unknown: refused
        // A width of 0 means that the size is not compared, as in the cmyk row.
        std::int64_t width, height;
        // Text the error must contain. It is empty for accepted files and not looked at there.
        const char* reason;
    };
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before any probe opens it.
    std::ofstream(folder.path() / "drawing.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect width='40' height='20'/></svg>";
    // The playlist names a video that does exist and is accepted in a row of its own. The refusal
    // is therefore about the list itself and not about a target that cannot be found.
    std::ofstream(folder.path() / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                               << data << "/quad.mp4\n";
    // Keeps the first two thirds, so the start of the file still looks like a proper PNG or HEIC
    // and the damage shows only further on.
    for (const char* name : {"quad.png", "exif6.heic"}) {
        std::filesystem::copy_file(data + "/" + name, folder.path() / (std::string("cut-") + name));
        std::filesystem::resize_file(folder.path() / (std::string("cut-") + name),
                                     std::filesystem::file_size(data + "/" + name) * 2 / 3);
    }
    auto cutJPEG = writePicture(folder.path() / "cut.jpg", 64, 64, 9);
    std::filesystem::resize_file(cutJPEG, std::filesystem::file_size(cutJPEG) / 2);
    auto noEnd = writePicture(folder.path() / "no-end.jpg", 64, 64, 10);
    // Takes away just the last two bytes, which are the JPEG end marker; the image data before it
    // stays whole.
    std::filesystem::resize_file(noEnd, std::filesystem::file_size(noEnd) - 2);
    // Cut to its first tenth, with the end marker put back: every marker is where it should be.
    auto tenth = writePicture(folder.path() / "tenth.jpg", 256, 256, 12);
    std::filesystem::resize_file(tenth, std::filesystem::file_size(tenth) / 10);
    std::ofstream(tenth, std::ios::app) << "\xff\xd9";
    // Headers that promise more than their data: far more (refused before decoding), and twice as tall.
    auto liar = resizeInHeader(writePicture(folder.path() / "liar.jpg", 640, 480, 13), 32768, 32767);
    auto taller = resizeInHeader(writePicture(folder.path() / "taller.jpg", 64, 64, 14), 64, 128);
    std::ofstream(folder.path() / "list.ffconcat") << "ffconcat version 1.0\nfile '" << data << "/quad.mp4'\n";
    auto trailer = writePicture(folder.path() / "trailer.jpg", 48, 16, 11);
    // Bytes behind the end marker do no harm: this file is expected to be accepted at its full 48
    // by 16.
    std::ofstream(trailer, std::ios::app) << "extra bytes after the picture";
    // Sizes are those after rotation: rot90.mp4 must report 32 by 64 where quad.mp4 reports 64 by
    // 32. Some rows ask for the longer message about data that ends early, so a general complaint
    // about damage is not enough for them.
    const Row rows[] = {
        {data + "/quad.png", PHAssetMediaType::image, 64, 32, ""},
        {data + "/quad.gif", PHAssetMediaType::image, 64, 32, ""},
        {data + "/quad.webp", PHAssetMediaType::image, 64, 32, ""},
        {data + "/quad.tif", PHAssetMediaType::image, 64, 32, ""},
        {data + "/cmyk.jpg", PHAssetMediaType::image, 0, 0, ""},
        {data + "/quad.mp4", PHAssetMediaType::video, 64, 32, ""},
        {data + "/rot90.mp4", PHAssetMediaType::video, 32, 64, ""},
        {(folder.path() / "drawing.svg").string(), PHAssetMediaType::unknown, 0, 0, "not a picture or video"},
        {(folder.path() / "list.m3u8").string(), PHAssetMediaType::unknown, 0, 0, "not a picture or video"},
        {cutJPEG, PHAssetMediaType::unknown, 0, 0, "damaged or cut off"},
        {noEnd, PHAssetMediaType::unknown, 0, 0, "damaged or cut off"},
        {tenth, PHAssetMediaType::unknown, 0, 0, "damaged or cut off (the data ends before the image does)"},
        {liar, PHAssetMediaType::unknown, 0, 0, "more pixels than its data can hold"},
        {taller, PHAssetMediaType::unknown, 0, 0, "damaged or cut off (the data ends before the image does)"},
        {(folder.path() / "list.ffconcat").string(), PHAssetMediaType::unknown, 0, 0, "not a picture or video"},
        {trailer, PHAssetMediaType::image, 48, 16, ""},
        {(folder.path() / "cut-quad.png").string(), PHAssetMediaType::unknown, 0, 0, "damaged or cut off"},
        // Phones' pictures: the size after the orientation (EXIF only; a rotation property and EXIF both).
        {data + "/exif6.heic", PHAssetMediaType::image, 32, 64, ""},
        {data + "/irot6-exif6.heic", PHAssetMediaType::image, 32, 64, ""},
        {data + "/quad.avif", PHAssetMediaType::image, 64, 32, ""},
        {(folder.path() / "cut-exif6.heic").string(), PHAssetMediaType::unknown, 0, 0, "damaged or cut off"},
        {data + "/jpeg-coded.heif", PHAssetMediaType::unknown, 0, 0,
         "picture cannot be decoded here (this system has no decoder for 'jpeg' compression"},
    };
    // The probe as `add` runs it, whose check decode also gives the picture for its thumbnails: the same answers.
    const auto probeWithPicture = [](const std::string& file, std::shared_ptr<CGImage>& picture) {
        std::ifstream in(file, std::ios::binary);
        // Has to outlive the call below, because the span passed there only points into this
        // vector.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const vistello::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        // Videos and lists are handed over with an empty span, leaving the probe just the
        // descriptor to read from; pictures come with all their bytes.
        const bool video = file.ends_with(".mp4") || file.ends_with(".m3u8") || file.ends_with(".ffconcat");
        return probeOpenMedia(file, fd.get(), video ? std::span<const std::uint8_t>() : bytes, &picture, 40);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        auto result = probeMedia(row.file);
        std::shared_ptr<CGImage> picture;
        auto withPicture = probeWithPicture(row.file, picture);
        // A refused file must fail both ways and for the same reason, so the check that also makes
        // a picture cannot be laxer than the plain one.
        if (row.type == PHAssetMediaType::unknown) {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().describe().find(row.reason), std::string::npos) << result.error().describe();
            ASSERT_FALSE(withPicture);
            EXPECT_NE(withPicture.error().describe().find(row.reason), std::string::npos)
                << withPicture.error().describe();
            continue;
        }
        ASSERT_TRUE(result) << result.error().describe();
        ASSERT_TRUE(withPicture) << withPicture.error().describe();
        EXPECT_EQ(result.value().mediaType, row.type);
        if (row.width) {
            EXPECT_EQ(result.value().pixelWidth, row.width);
            EXPECT_EQ(result.value().pixelHeight, row.height);
        }
        if (row.type == PHAssetMediaType::image) {
            ASSERT_TRUE(picture);
            // The longer side is limited to the 40 passed to probeOpenMedia: a 64 by 32 picture
            // comes back 40 wide. The min covers pictures whose longer side is already below 40,
            // which are not to be enlarged.
            EXPECT_EQ(std::max(picture->width(), picture->height()),
                      std::min<std::size_t>(40, static_cast<std::size_t>(
                                                    std::max(result.value().pixelWidth, result.value().pixelHeight))));
            // The picture must be turned the same way as the reported size. For exif6.heic,
            // reported as 32 by 64, a picture wider than tall would mean the orientation was left
            // out.
            EXPECT_EQ(picture->width() >= picture->height(), result.value().pixelWidth >= result.value().pixelHeight);
        }
    }
}

TEST(MediaProbe, CaptureTimesAreReadInTheZoneTheyWereWrittenIn)
{
    // Seconds since the reference date (2001-01-01 00:00 UTC). POSIX zone strings, so no zone database is
    // needed: "CET-1" is one hour east of UTC, "EST5" five hours west.
    struct Row {
        const char* name;
        const char* zone;
        const char* text;
        const char* offset;
        // Empty when the text must be refused.
        std::optional<double> expected;
        std::optional<int> written; // the zone kept with it (seconds east), when the text gave one
    };
    // Valid rows all name the same instant, so a wrong shift shows as a whole offset. With "EST5",
    // 19:00 on 31 December plus five hours is midnight UTC. A given offset overrides the local
    // zone, and so does the Z, which leaves no offset to keep. 31 February has to be refused and
    // not rolled over into March, as mktime would do.
    const Row rows[] = {
        {"offset given", "EST5", "2001:01:01 02:00:00", "+02:00", 0.0, 7200},
        {"offset given, west", "CET-1", "2000:12:31 23:30:00", "-00:30", 0.0, -1800},
        {"no offset: local time, east", "CET-1", "2001:01:01 01:00:00", "", 0.0, std::nullopt},
        {"no offset: local time, west", "EST5", "2000:12:31 19:00:00", "", 0.0, std::nullopt},
        {"no offset: local time, UTC", "UTC0", "2001:01:01 00:00:00", "", 0.0, std::nullopt},
        {"container time in UTC", "CET-1", "2001-01-01T00:00:00.000000Z", "", 0.0, std::nullopt},
        {"container time with its offset", "EST5", "2001-01-01T01:00:00+01:00", "", 0.0, 3600},
        {"month 13", "UTC0", "2001:13:01 00:00:00", "", std::nullopt, std::nullopt},
        {"31 February", "UTC0", "2001:02:31 00:00:00", "", std::nullopt, std::nullopt},
        {"cut short", "UTC0", "2001:01:01 00:00", "", std::nullopt, std::nullopt},
        {"blank", "UTC0", "    :  :     :  :  ", "", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The C library keeps the zone it read last, so changing TZ takes effect reliably only
        // with the tzset that follows. The variable goes back at the end of each round, which is
        // why one more tzset stands after the loop.
        ScopedEnvironment zone("TZ", row.zone);
        ::tzset();
        std::optional<int> written;
        const auto parsed = parseMediaDate(row.text, row.offset, &written);
        // Compares the optionals themselves: a refused text equals an empty expectation, and a
        // parsed time must match to the last bit.
        EXPECT_EQ(parsed, row.expected);
        if (parsed) {
            EXPECT_EQ(written, row.written);
        }
    }
    ::tzset(); // the zone as it was
}

} // namespace
