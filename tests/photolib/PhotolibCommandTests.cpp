/*
 * Runs photolib commands inside the test process against a library in a scratch folder, and checks
 * the exit status, both output streams and the files left on disk. A helper puts the library's
 * path in front of a test's arguments and returns the status and streams together; others pull
 * identifiers out of that output, count files, or build pictures with chosen EXIF data. A typical
 * test runs `init` first, then hands the identifiers that `add` printed to later commands. Where a
 * command cannot show or cause a state, the test goes to the library's objects or straight to its
 * SQLite store, and drops that SQLite connection before the next command runs. Killing an add and
 * completing words in bash need real processes, so those two tests go through a shell.
 */
#include "PhotoTestSupport.hpp"
#include "PhotolibCommand.hpp"
#include "Sqlite.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace {

// What one run gave. The tests expect status 0 for success, 1 when the work failed and 2 when the
// command line was wrong. The streams stay apart because results go to `out` and messages and
// summaries to `err`, and several tests check that one of them is empty.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The library is the folder `lib` inside the scratch folder, a path that tests rely on when they
// open the store or count originals themselves. `args` is taken by value, so the insertion below
// leaves the caller's vector as it was and a test can run the same arguments again.
Outcome photolib(const ScratchFolder& folder, std::vector<std::string> args, bool terminal = false)
{
    // The option goes to the front, not the end, because some tests pass "--", after which words
    // are no longer read as options.
    args.insert(args.begin(), {"--library", (folder.path() / "lib").string()});
    std::ostringstream out, err;
    int status = PhotolibCommand::run(args, out, err, terminal);
    return {status, out.str(), err.str()};
}

// An empty `part` is found in any text, so a table row that expects the message "" accepts
// whatever was printed.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Identifiers printed by `add` (one "ID  FILE" line per added file).
std::vector<std::string> addedIds(const std::string& out)
{
    std::vector<std::string> ids;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The two spaces end the identifier, so "ID  a.jpg" gives "ID". In a line without two
        // spaces find() returns npos and the whole line is kept; empty output gives an empty
        // vector.
        ids.push_back(line.substr(0, line.find("  ")));
    }
    return ids;
}

// Counts regular files at any depth; folders do not count, so an emptied folder tree gives 0. A
// folder that does not exist gives 0 too.
std::size_t filesUnder(const std::filesystem::path& folder)
{
    std::size_t n = 0;
    std::error_code ec;
    // The iterator below throws on a missing folder, so existence is asked first, in the form that
    // reports through `ec` and does not throw.
    if (std::filesystem::exists(folder, ec)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            n += entry.is_regular_file() ? 1 : 0;
        }
    }
    return n;
}

// A picture whose header is whole but whose data stops half way.
std::string writeCutPicture(const std::filesystem::path& file, std::uint32_t seed)
{
    writePicture(file, 64, 64, seed);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    return file.string();
}

// A little-endian EXIF block for a test picture: IFD0 entries, and an Exif and a GPS IFD when they have entries
// (IFD0 then points at them). Entries in ascending tag order, as TIFF wants them.
struct ExifEntry {
    std::uint16_t tag;
    std::uint16_t type; // 2 ASCII, 4 LONG, 5 RATIONAL
    // The number of values, not of bytes: an ASCII value counts its characters and the closing
    // zero, and three rationals count 3 although they take 24 bytes.
    std::uint32_t count;
    // The value as it will stand in the block, low byte first. Up to four bytes go into the entry
    // itself and longer values into the data area; for the two IFD pointers these bytes are
    // ignored and an offset is written.
    std::vector<std::uint8_t> bytes;
};
// The closing zero belongs to the value and is counted. "N" becomes two bytes with count 2 and
// fits in its entry; "Canon" becomes six and goes to the data area.
ExifEntry exifText(std::uint16_t tag, const std::string& text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(bytes.size()), bytes};
}
// Each pair becomes eight bytes, numerator first, both low byte first. {3960, 100}, which is 39.6,
// gives 78 0F 00 00 64 00 00 00.
ExifEntry exifRationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& [numerator, denominator] : values) {
        for (const std::uint32_t v : {numerator, denominator}) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<std::uint8_t>(v >> shift));
            }
        }
    }
    return {tag, 5, static_cast<std::uint32_t>(values.size()), bytes};
}

// Writes an ordinary picture, then splices an APP1 segment with the EXIF block into it. The block
// is the TIFF header, the IFDs that have entries, then the values too long for their entries.
// Offsets count from the start of the TIFF header, so the sizes of all three IFDs must be settled
// before the first entry is written. `ifd0` is a copy because pointer entries are added to it.
std::string writeExifPicture(const std::filesystem::path& file, std::vector<ExifEntry> ifd0,
                             const std::vector<ExifEntry>& exif, const std::vector<ExifEntry>& gps, std::uint32_t seed)
{
    // The pointers go last, Exif before GPS, which keeps the tags ascending as long as the
    // caller's own IFD0 tags are below 0x8769. Their four zero bytes only hold the place: the
    // offsets are not known until the sizes below are worked out.
    if (!exif.empty()) {
        ifd0.push_back({0x8769, 4, 1, {0, 0, 0, 0}});
    }
    if (!gps.empty()) {
        ifd0.push_back({0x8825, 4, 1, {0, 0, 0, 0}});
    }
    // An IFD takes two bytes for the entry count, twelve for each entry and four for the offset of
    // the next IFD. An empty one is not written, so it must take no room. Four entries give 2 + 48
    // + 4 = 54.
    const auto ifdSize = [](const std::vector<ExifEntry>& ifd) { return ifd.empty() ? 0 : 2 + 12 * ifd.size() + 4; };
    // This has to come after the pointer entries were added, as they lengthen IFD0. For a picture
    // with make and model, one Exif entry and four GPS entries, IFD0 has four entries: the Exif
    // IFD starts at 8 + 54 = 62, the GPS IFD at 62 + 18 = 80 and the data at 80 + 54 = 134.
    const std::size_t exifAt = 8 + ifdSize(ifd0);
    const std::size_t gpsAt = exifAt + ifdSize(exif);
    std::size_t dataAt = gpsAt + ifdSize(gps);
    // Appends the low `bytes` bytes of `v`, lowest first: 2 for counts and tags, 4 for offsets.
    auto put = [](std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    // The TIFF header: "II" for little-endian, the number 42, and the offset of IFD0, which
    // follows at once at byte 8.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::vector<std::uint8_t> data;
    // The order has to be the one that exifAt and gpsAt were computed for. The cast gives the list
    // one element type: &ifd0 points to a vector that is not const, the other two to const ones,
    // and without it the type could not be deduced.
    for (const std::vector<ExifEntry>* ifd : {static_cast<const std::vector<ExifEntry>*>(&ifd0), &exif, &gps}) {
        if (ifd->empty()) {
            continue;
        }
        put(tiff, static_cast<std::uint32_t>(ifd->size()), 2);
        for (const auto& e : *ifd) {
            put(tiff, e.tag, 2);
            put(tiff, e.type, 2);
            put(tiff, e.count, 4);
            // A pointer entry holds the offset of its IFD in place of a value of its own.
            if (e.tag == 0x8769 || e.tag == 0x8825) {
                put(tiff, static_cast<std::uint32_t>(e.tag == 0x8769 ? exifAt : gpsAt), 4);
            } else if (e.bytes.size() <= 4) {
                // A short value sits at the start of the four-byte field and is filled up with
                // zeros, so "N" is written as 'N' 0 0 0.
                std::vector<std::uint8_t> inline4 = e.bytes;
                inline4.resize(4, 0);
                tiff.insert(tiff.end(), inline4.begin(), inline4.end());
            } else {
                // The data area is appended after the last IFD, so a value's offset is the area's
                // start plus what was gathered before it. With the area at 134, "Canon" lies at
                // 134 and the value after it at 140.
                put(tiff, static_cast<std::uint32_t>(dataAt + data.size()), 4);
                data.insert(data.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        put(tiff, 0, 4); // no next IFD
    }
    tiff.insert(tiff.end(), data.begin(), data.end());
    // The picture has to be a JPEG, since the segment is put in behind the two bytes of its start
    // marker. Callers give names ending in .jpg.
    writePicture(file, 16, 16, seed);
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function and not a vector.
    std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment length is big-endian, unlike the block inside it, and counts itself but not the
    // two marker bytes. A single 19-character date makes a block of 8 + 18 + 20 = 46 bytes and a
    // segment of 56, so the length is 54, written 00 36. Two bytes hold it, so the segment must
    // stay below 64 KiB.
    app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
    app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
    // Right behind the start-of-image marker, ahead of the other segments, is where EXIF readers
    // expect this one.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    return file.string();
}

// A picture whose EXIF holds one date (IFD0 DateTime, as a camera without an offset writes it).
std::string writeDatedPicture(const std::filesystem::path& file, const std::string& date, std::uint32_t seed)
{
    return writeExifPicture(file, {exifText(0x0132, date)}, {}, {}, seed);
}

// info names the camera, the lens and the place a picture's metadata gives, and says "-" (null in JSON) for
// what it does not give; a position out of range or half missing is no position. They stay with the asset
// through Recently Deleted.
TEST(Photolib, InfoShowsTheCameraLensAndPlaceThePictureNames)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    // GPS tags 1 to 4 are the latitude's hemisphere, the latitude, the longitude's hemisphere and
    // the longitude, with degrees, minutes and seconds as three rationals. 51 degrees 30 minutes
    // is 51.5. Seven minutes and 39.6 seconds are 0.116667 + 0.011 = 0.127667, made negative by
    // "W".
    const std::vector<ExifEntry> london = {exifText(1, "N"), exifRationals(2, {{51, 1}, {30, 1}, {0, 1}}),
                                           exifText(3, "W"), exifRationals(4, {{0, 1}, {7, 1}, {3960, 100}})};
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> says; // in the text
        std::vector<std::string> json; // in --json
    };
    // The pictures are written while this table is built, so they are there before the first add.
    // Their seeds differ, since a picture the library already holds would print no identifier. The
    // first two cases fix how the camera is put together: "Canon EOS R6" already starts with its
    // make and is shown once, while "SONY" is put before "ILCE-7M3".
    const std::vector<Case> cases = {
        {"make, model, lens and place",
         writeExifPicture(folder.path() / "full.jpg", {exifText(0x010F, "Canon"), exifText(0x0110, "Canon EOS R6")},
                          {exifText(0xA434, "RF24-105mm F4 L IS USM")}, london, 1),
         {"camera:     Canon EOS R6\n", "lens:       RF24-105mm F4 L IS USM\n", "location:   51.500000, -0.127667\n"},
         {"\"cameraMake\": \"Canon\"", "\"cameraModel\": \"Canon EOS R6\"", "\"lensModel\": \"RF24-105mm F4 L IS USM\"",
          "\"latitude\": 51.5", "\"longitude\": -0.127667"}},
        {"a model without the make",
         writeExifPicture(folder.path() / "model.jpg", {exifText(0x010F, "SONY"), exifText(0x0110, "ILCE-7M3")}, {}, {},
                          2),
         {"camera:     SONY ILCE-7M3\n", "lens:       -\n", "location:   -\n"},
         {"\"lensModel\": null", "\"latitude\": null", "\"longitude\": null"}},
        {"a latitude past the pole",
         writeExifPicture(folder.path() / "pole.jpg", {}, {},
                          {exifText(1, "N"), exifRationals(2, {{91, 1}, {0, 1}, {0, 1}}), exifText(3, "E"),
                           exifRationals(4, {{10, 1}, {0, 1}, {0, 1}})},
                          3),
         {"camera:     -\n", "location:   -\n"},
         {"\"cameraMake\": null", "\"latitude\": null"}},
        {"a latitude without a longitude",
         writeExifPicture(folder.path() / "half.jpg", {}, {},
                          {exifText(1, "S"), exifRationals(2, {{33, 1}, {52, 1}, {0, 1}})}, 4),
         {"location:   -\n"},
         {"\"latitude\": null"}},
        {"no metadata",
         writePicture(folder.path() / "plain.jpg", 8, 8, 5),
         {"camera:     -\n"},
         {"\"cameraModel\": null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto added = photolib(folder, {"add", c.file});
        ASSERT_EQ(added.status, 0) << added.err;
        const std::string id = addedIds(added.out).front();
        const auto info = photolib(folder, {"info", id});
        ASSERT_EQ(info.status, 0) << info.err;
        for (const auto& part : c.says) {
            EXPECT_TRUE(contains(info.out, part)) << info.out;
        }
        const auto json = photolib(folder, {"info", id, "--json"});
        for (const auto& part : c.json) {
            EXPECT_TRUE(contains(json.out, part)) << json.out;
        }
        // One case is enough to show that the details survive removal and restoring. The
        // comparison goes through std::string because two character pointers would be compared by
        // address. The whole text of `info` must come back the same, not just the camera lines.
        if (c.name == std::string("make, model, lens and place")) {
            ASSERT_EQ(photolib(folder, {"rm", id}).status, 0);
            ASSERT_EQ(photolib(folder, {"restore", id}).status, 0);
            EXPECT_EQ(photolib(folder, {"info", id}).out, info.out) << "the details came back with the asset";
        }
    }
}

// A TZ string counts hours west of Greenwich as positive, so "CET-1" is one hour east, +01:00. It
// names no summer time, which is why a June date is expected at +01:00 and not +02:00. The
// variable changes inside a running process, so tzset() is called to have it read again.
TEST(Photolib, CaptureTimesShowAsTheCameraWroteThemAndAnUnreadableOneIsReported)
{
    // The camera wrote no offset: 08:15 is its local time, shown as 08:15 here, in whatever zone.
    ScopedEnvironment zone("TZ", "CET-1");
    ::tzset();
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    auto dated = writeDatedPicture(folder.path() / "dated.jpg", "2019:06:15 08:15:00", 1);
    auto added = photolib(folder, {"add", dated});
    EXPECT_EQ(added.status, 0) << added.err;
    // A date that can be read must bring no remark, or the warning checked further down would mean
    // nothing.
    EXPECT_FALSE(contains(added.err, "capture date")) << added.err;
    auto listed = photolib(folder, {"list"});
    EXPECT_TRUE(contains(listed.out, "2019-06-15 08:15:00 +01:00")) << listed.out;

    // A date that is not one: added with the file's time, and said once.
    auto broken = writeDatedPicture(folder.path() / "broken.jpg", "2019:06:15 25:99:00", 2);
    added = photolib(folder, {"add", broken});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_TRUE(contains(added.err, "broken.jpg: the capture date \"2019:06:15 25:99:00\" cannot be read; the "
                                    "file's time is used"))
        << added.err;
}

// The time a picture was taken, shown as the camera wrote it: with the offset the file wrote, that offset
// whatever this machine's zone (list, info and --json, which gives it as creationDateOffset); without one, the
// importing machine's zone. Each case in two zones.
TEST(Photolib, CaptureTimesKeepTheOffsetTheCameraWrote)
{
    struct Case {
        const char* name;
        const char* zone; // TZ at import and when listed
        // These go into the Exif IFD, not IFD0: 0x9003 is the time the picture was taken and
        // 0x9011 the offset that belongs to it.
        std::vector<ExifEntry> exif;
        std::string listed; // in list and info
        std::string utc;    // creationDate in --json
        // Null when the file gave no usable offset, even though `list` then shows one: that one is
        // the importing machine's zone, and JSON keeps the two apart.
        std::string offset; // creationDateOffset in --json
    };
    // The local time is 18:30 throughout, so the UTC time shows which offset was used: 22:30 with
    // -04:00, 16:30 with Berlin's +02:00 in July, 09:30 with Tokyo's +09:00. The first two cases
    // must agree although the machine's zone differs. "+4" is not of the form +HH:MM and has to
    // act as if no offset were there.
    const std::vector<Case> cases = {
        {"an offset written, in Berlin",
         "CET-1CEST,M3.5.0,M10.5.0/3",
         {exifText(0x9003, "2021:07:04 18:30:00"), exifText(0x9011, "-04:00")},
         "2021-07-04 18:30:00 -04:00",
         "\"2021-07-04T22:30:00Z\"",
         "\"-04:00\""},
        {"an offset written, in Tokyo",
         "JST-9",
         {exifText(0x9003, "2021:07:04 18:30:00"), exifText(0x9011, "-04:00")},
         "2021-07-04 18:30:00 -04:00",
         "\"2021-07-04T22:30:00Z\"",
         "\"-04:00\""},
        {"no offset, in Berlin (summer)",
         "CET-1CEST,M3.5.0,M10.5.0/3",
         {exifText(0x9003, "2021:07:04 18:30:00")},
         "2021-07-04 18:30:00 +02:00",
         "\"2021-07-04T16:30:00Z\"",
         "null"},
        {"no offset, in Tokyo",
         "JST-9",
         {exifText(0x9003, "2021:07:04 18:30:00")},
         "2021-07-04 18:30:00 +09:00",
         "\"2021-07-04T09:30:00Z\"",
         "null"},
        {"an offset that is not one",
         "JST-9",
         {exifText(0x9003, "2021:07:04 18:30:00"), exifText(0x9011, "+4")},
         "2021-07-04 18:30:00 +09:00",
         "\"2021-07-04T09:30:00Z\"",
         "null"},
    };
    std::uint32_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone is set for one pass of the loop and before the library is made, so import and
        // listing both happen in it. The tzset() after the loop has TZ read again once the last of
        // these objects is gone.
        ScopedEnvironment zone("TZ", c.zone);
        ::tzset();
        // A new library for each case, so that the listing holds just the picture imported in this
        // zone.
        ScratchFolder folder;
        ASSERT_EQ(photolib(folder, {"init"}).status, 0);
        const auto file = writeExifPicture(folder.path() / "taken.jpg", {}, c.exif, {}, ++seed);
        const auto added = photolib(folder, {"add", file});
        ASSERT_EQ(added.status, 0) << added.err;
        const std::string id = addedIds(added.out).front();
        EXPECT_TRUE(contains(photolib(folder, {"list"}).out, c.listed)) << photolib(folder, {"list"}).out;
        EXPECT_TRUE(contains(photolib(folder, {"info", id}).out, "created:    " + c.listed))
            << photolib(folder, {"info", id}).out;
        const auto json = photolib(folder, {"list", "--json"}).out;
        EXPECT_TRUE(contains(json, "\"creationDate\": " + c.utc)) << json;
        EXPECT_TRUE(contains(json, "\"creationDateOffset\": " + c.offset)) << json;
        EXPECT_TRUE(contains(photolib(folder, {"info", id, "--json"}).out, "\"creationDateOffset\": " + c.offset));
    }
    ::tzset();
}

// The words reach the commands as typed, whatever a parser might read into them: a list in brackets or
// braces, another command's name, a word after "--" that starts with a dash; options count before the command.
TEST(Photolib, WordsReachTheCommandsAsTyped)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    // The last word is the title in question. "-Dash" comes after "--" and so is a title, whereas
    // "--album=x" stands without it and must be taken for an option, which `album` does not have.
    const std::vector<std::vector<std::string>> creates = {{"album", "create", "[Sea,Sand]"},
                                                           {"album", "create", "{}"},
                                                           {"album", "create", "list"},
                                                           {"album", "create", "--", "-Dash"},
                                                           {"album", "create", "--album=x"}};
    for (const auto& args : creates) {
        SCOPED_TRACE(args.back());
        const auto made = photolib(folder, args);
        // 2 is the status for a wrong command line, so the refusal comes from reading the words
        // and not from the library.
        EXPECT_EQ(made.status, args.back() == "--album=x" ? 2 : 0) << made.err;
    }
    const auto albums = photolib(folder, {"--json", "list", "--albums"});
    ASSERT_EQ(albums.status, 0) << albums.err;
    // The surrounding JSON quotes make this an exact match: a title that had been split or
    // stripped of its brackets would not be found.
    for (const char* title : {"[Sea,Sand]", "{}", "list", "-Dash"}) {
        EXPECT_TRUE(contains(albums.out, std::string("\"title\": \"") + title + "\"")) << albums.out;
    }
    const auto misplaced = photolib(folder, {"album", "create", "--album=x"});
    EXPECT_TRUE(contains(misplaced.err, "option --album does not apply to 'album'")) << misplaced.err;
}

// Titles are compared without regard to case, against other albums and against the smart albums.
// The rows share one library and run in order, and the one successful rename, to "MOUNTAINS",
// comes after the rows that need the album to be refused a title.
TEST(Photolib, AlbumTitlesNameOneAlbumEach)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    ASSERT_EQ(photolib(folder, {"album", "create", "Beach"}).status, 0);
    ASSERT_EQ(photolib(folder, {"album", "create", "Mountains"}).status, 0);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // The rows with "x" and "x.jpg" name things that do not exist, yet the expected message is
    // about the album: the album is judged before the asset or file is looked at.
    const Row rows[] = {
        {"the same title", {"album", "create", "Beach"}, 1, "an album titled \"Beach\" already exists"},
        {"the same title in other letters",
         {"album", "create", "BEACH"},
         1,
         "an album titled \"Beach\" already exists"},
        {"an empty title", {"album", "create", ""}, 1, "an album title cannot be empty"},
        {"a blank title", {"album", "create", "   "}, 1, "an album title cannot be empty"},
        {"a smart album's title", {"album", "create", "favorites"}, 1, "\"Favorites\" is the title of a smart album"},
        {"renamed onto another", {"album", "rename", "Mountains", "beach"}, 1, "already exists"},
        {"renamed to nothing", {"album", "rename", "Mountains", ""}, 1, "an album title cannot be empty"},
        {"renamed to its own title in capitals", {"album", "rename", "Mountains", "MOUNTAINS"}, 0, ""},
        {"a smart album edited", {"album", "add", "Favorites", "x"}, 1, "use \"photolib favorite ASSET...\""},
        {"another smart album edited", {"album", "delete", "Videos"}, 1, "\"Videos\" is a smart album"},
        {"a smart album listed", {"list", "--album", "Favorites"}, 0, ""},
        {"made by add with a smart album's title",
         {"add", "--album", "favorites", "x.jpg"},
         1,
         "title of a smart album"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto outcome = photolib(folder, row.args);
        EXPECT_EQ(outcome.status, row.status) << outcome.err;
        EXPECT_TRUE(contains(outcome.err, row.says)) << outcome.err;
    }
    auto albums = photolib(folder, {"list", "--albums"}).out;
    EXPECT_TRUE(contains(albums, "MOUNTAINS")) << albums;
    // The first and last places where "Beach" occurs coincide only if it does not occur twice, so
    // none of the refused rows made a second album of that title.
    EXPECT_EQ(albums.find("Beach"), albums.rfind("Beach")) << albums;

    // Both spellings mark a favourite.
    auto picture = writePicture(folder.path() / "p.ppm", 4, 4, 9);
    auto id = addedIds(photolib(folder, {"add", picture}).out).at(0);
    EXPECT_EQ(photolib(folder, {"favourite", id}).status, 0);
    EXPECT_TRUE(contains(photolib(folder, {"list", "--album", "Favorites"}).out, id.substr(0, 8)));
}

TEST(Photolib, EditsTheLibraryOneChangeEach)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    auto a = writePicture(folder.path() / "a.ppm", 4, 4, 1);
    auto b = writePicture(folder.path() / "b.ppm", 4, 4, 2);
    auto added = photolib(folder, {"add", a, b, "--album", "Trip"});
    ASSERT_EQ(added.status, 0) << added.err;
    // An identifier is 43 characters: 36 for the UUID and 7 for the ending "/L0/001". The files
    // are reported in the order given, so the second identifier starts right after the first line
    // break.
    const std::string first = added.out.substr(0, 43);
    const std::string second = added.out.substr(added.out.find('\n') + 1, 43);

    auto again = photolib(folder, {"add", a});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "0 added, 1 already in the library, 0 failed\n") << "one summary line, no line a file";
    auto named = photolib(folder, {"add", "-v", a});
    EXPECT_TRUE(contains(named.err, ": already in the library as " + first)) << named.err;

    // The second picture goes to the front, named by eight characters of its identifier. The
    // album's order checked below, second then first, comes from this line.
    EXPECT_EQ(photolib(folder, {"album", "move", "Trip", second.substr(0, 8), "0"}).status, 0);
    EXPECT_EQ(photolib(folder, {"favorite", first}).status, 0);
    EXPECT_EQ(photolib(folder, {"album", "rename", "Trip", "Journey"}).status, 0);
    EXPECT_EQ(photolib(folder, {"access", "set", "org.example.app", "limited"}).status, 0);

    // From here the result is read through the library's own objects, so the test sees what the
    // commands stored and not just what they printed.
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath((folder.path() / "lib").string(), false, error);
    ASSERT_TRUE(library);
    auto album = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
                     ->firstObject();
    ASSERT_TRUE(album);
    EXPECT_EQ(album->localizedTitle(), "Journey");
    EXPECT_EQ(identifiersOf(*library->fetchAssetsInAssetCollection(album, nullptr)),
              (std::vector<std::string>{second, first}));
    EXPECT_EQ(library->authorizationStatusForApplication("org.example.app"), PHAuthorizationStatus::limited);
    // init, add, add and add -v (nothing new), move, favourite, rename, access: one generation each, but
    // for init.
    EXPECT_EQ(library->libraryVersion(), 7u);
    auto albums = photolib(folder, {"list", "--albums"}).out;
    EXPECT_NE(albums.find("smart  Favorites    1"), std::string::npos) << albums;
}

// Names and titles can hold line breaks and terminal escapes. If a table printed them raw, one
// file could show up as two rows or clear the screen, so such names are quoted with escapes in the
// tables, whereas JSON has its own way of escaping.
TEST(Photolib, NamesWithControlCharactersCannotForgeTableRows)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    // Only names with control characters are quoted. The escape byte 1B is shown in octal as \033.
    // The bytes C2 9B are U+009B, a control character that many terminals take for "escape [",
    // shown byte by byte as \302\233. A name with plain quotation marks is left alone. That
    // literal is split in two because a hex escape would otherwise swallow the digits of "31m".
    const struct {
        std::string name;
        std::string shown; // in the tables
    } rows[] = {
        {"plain name.ppm", "plain name.ppm"},
        {"x\nFAKE-ID  image  1x1.ppm", "\"x\\nFAKE-ID  image  1x1.ppm\""},
        {"clear\x1b[2J.ppm", "\"clear\\033[2J.ppm\""},
        {"tab\there.ppm", "\"tab\\there.ppm\""},
        {"csi\xc2\x9b"
         "31m.ppm",
         "\"csi\\302\\23331m.ppm\""},
        {"\"quoted\".ppm", "\"quoted\".ppm"},
    };
    std::vector<std::string> paths;
    std::uint32_t seed = 20;
    for (const auto& row : rows) {
        paths.push_back(writePicture(folder.path() / row.name, 4, 4, ++seed));
    }
    // The album's title carries a line break as well, since it comes out in `info` and in the list
    // of albums.
    std::vector<std::string> args = {"add", "--album", "Trip\nFAKE"};
    args.insert(args.end(), paths.begin(), paths.end());
    const auto added = photolib(folder, args);
    ASSERT_EQ(added.status, 0) << added.err;
    const auto ids = addedIds(added.out);
    // One identifier for each file also shows that the output of `add` itself was not broken into
    // extra lines.
    ASSERT_EQ(ids.size(), std::size(rows)) << added.out;

    const auto list = photolib(folder, {"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The header and six assets make seven line breaks. The name with "\nFAKE-ID" in it would make
    // eight if it were printed as it is.
    EXPECT_EQ(static_cast<std::size_t>(std::count(list.out.begin(), list.out.end(), '\n')), 1 + std::size(rows))
        << list.out;
    EXPECT_FALSE(contains(list.out, "\x1b")) << list.out;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].shown);
        EXPECT_TRUE(contains(list.out, rows[i].shown)) << list.out;
        // The identifiers were printed in the order the files were given, so ids[i] belongs to
        // rows[i].
        const auto info = photolib(folder, {"info", ids[i]}).out;
        EXPECT_TRUE(contains(info, "file name:  " + rows[i].shown + "\n")) << info;
        EXPECT_TRUE(contains(info, "albums:     \"Trip\\nFAKE\"\n")) << info;
    }
    const auto json = photolib(folder, {"list", "--json"}).out;
    EXPECT_TRUE(contains(json, "\"x\\nFAKE-ID  image  1x1.ppm\"")) << json; // JSON keeps its own escaping
    const auto albums = photolib(folder, {"list", "--albums"}).out;
    EXPECT_TRUE(contains(albums, "\"Trip\\nFAKE\"")) << albums;
    EXPECT_FALSE(contains(albums, "\nFAKE")) << albums;
}

// A command line that cannot be understood gives status 2 and a request that cannot be carried out
// gives 1. Several rows name assets, albums or files that do not exist and still expect 2, so the
// form of the command is checked before anything is looked up.
TEST(Photolib, ReportsErrorsClearly)
{
    ScratchFolder folder;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // These run before `init`. The first two fail on their words alone, without needing a library;
    // the third is well formed and fails for want of one.
    const Row before[] = {
        {"no command", {}, 2, "no command given"},
        {"unknown command", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {"no library yet", {"list"}, 1, "no library here"},
    };
    const Row after[] = {
        {"unknown asset", {"favorite", "XYZ"}, 1, "no asset XYZ"},
        {"unknown album", {"album", "delete", "Nope"}, 1, "no album Nope"},
        {"bad position", {"album", "move", "A", "B", "-1"}, 2, "POSITION must be a whole number"},
        {"bad status", {"access", "set", "app", "maybe"}, 2, "unknown status 'maybe'"},
        {"missing file", {"add", "/no/such/file.jpg"}, 1, "/no/such/file.jpg: no such file"},
        {"option of another command", {"add", "x.jpg", "--json"}, 2, "option --json does not apply to 'add'"},
        {"unknown option", {"list", "--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {"missing title", {"album", "create"}, 2, "usage: photolib album create TITLE"},
    };
    auto check = [&](const Row& row) {
        SCOPED_TRACE(row.name);
        auto outcome = photolib(folder, row.args);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_NE(outcome.err.find(row.message), std::string::npos) << outcome.err;
    };
    for (const auto& row : before) {
        check(row);
    }
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    for (const auto& row : after) {
        check(row);
    }
    // Help and version were asked for, so they go to the output stream with status 0. --version is
    // honoured behind a command name too.
    auto help = photolib(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: photolib"), std::string::npos);
    auto version = photolib(folder, {"list", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(contains(version.out, "photolib 1.")) << version.out;
}

// Eight arguments, of which five are bad in different ways and one repeats the first. A bad file
// must not stop those after it, must be named with its own reason, and must leave nothing in the
// staging folder. The status is 1 all the same, so that a script notices.
TEST(Photolib, AddGoesOnPastFilesItCannotAddAndSaysWhy)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto& p = folder.path();
    auto good1 = writePicture(p / "good1.jpg", 8, 8, 1);
    auto good2 = writePicture(p / "good2.jpg", 8, 8, 2);
    std::ofstream(p / "notes.txt") << "not a picture";
    auto cut = writeCutPicture(p / "cut.jpg", 3);
    std::filesystem::create_directories(p / "holiday");
    // A file without permissions stands for one the user may not read. Root can read it anyway, so
    // the expectations below move one file from failed to added: 3 added, 1 present, 4 failed in
    // place of 2, 1 and 5, both adding up to eight.
    auto locked = writePicture(p / "locked.jpg", 8, 8, 4);
    ::chmod(locked.c_str(), 0);
    const bool canReadEverything = ::geteuid() == 0; // root reads a file without permissions

    // good1 comes first and last. By the time of the second mention it is in the library, which is
    // the one "already in the library" of the summary.
    auto outcome = photolib(folder, {"add", good1, (p / "notes.txt").string(), cut, (p / "missing.jpg").string(),
                                     (p / "holiday").string(), locked, good2, good1});
    // "ermission denied" lacks its first letter so that it matches with a capital or a small one.
    const struct {
        std::string file;
        const char* reason;
    } failures[] = {
        {"notes.txt", "not a picture or video"}, {"cut.jpg", "damaged or cut off"},  {"missing.jpg", "no such file"},
        {"holiday", "is a folder (add -r"},      {"locked.jpg", "ermission denied"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.file);
        if (f.file == "locked.jpg" && canReadEverything) {
            continue;
        }
        EXPECT_TRUE(contains(outcome.err, (p / f.file).string() + ": ")) << outcome.err;
        EXPECT_TRUE(contains(outcome.err, f.reason)) << outcome.err;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(addedIds(outcome.out).size(), canReadEverything ? 3u : 2u) << outcome.out;
    EXPECT_TRUE(contains(outcome.err, canReadEverything ? "3 added, 1 already in the library, 4 failed"
                                                        : "2 added, 1 already in the library, 5 failed"))
        << outcome.err;
    // The originals folder must hold exactly as many files as were added: a copy of a failed file
    // left behind would show here.
    EXPECT_EQ(filesUnder(p / "lib" / "originals"), canReadEverything ? 3u : 2u);
    EXPECT_EQ(filesUnder(p / "lib" / "staging"), 0u);

    // All good: exit 0. Quiet: nothing but failures.
    auto good3 = writePicture(p / "good3.jpg", 8, 8, 5);
    auto quiet = photolib(folder, {"add", "--quiet", good3, good1});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// Five pictures lie under the folder, but names starting with a dot are passed over, the folder
// .thumbnails with what is in it and the file .hidden.jpg, so three are added. The last argument
// of the helper decides whether the command believes it writes to a terminal.
TEST(Photolib, AddTakesFoldersWithDashRAndShowsProgressOnlyOnATerminal)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto p = folder.path() / "pics";
    std::filesystem::create_directories(p / "2023" / "summer");
    std::filesystem::create_directories(p / ".thumbnails");
    writePicture(p / "a.jpg", 8, 8, 1);
    writePicture(p / "2023" / "b.jpg", 8, 8, 2);
    writePicture(p / "2023" / "summer" / "c.jpg", 8, 8, 3);
    writePicture(p / ".thumbnails" / "t.jpg", 8, 8, 4);
    writePicture(p / ".hidden.jpg", 8, 8, 5);

    // The option stands after the folder here and before it in the later runs, as both orders are
    // allowed.
    auto piped = photolib(folder, {"add", p.string(), "-r", "--album", "All"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(addedIds(piped.out).size(), 3u) << piped.out;
    EXPECT_FALSE(contains(piped.err, "\r")) << "no progress when not on a terminal";
    EXPECT_TRUE(contains(piped.out, "2023/summer/c.jpg")) << piped.out;

    // One new picture makes the second run find four files and add one, which gives the "[0/4]"
    // and the "1 added, 3 already" below.
    writePicture(p / "d.jpg", 8, 8, 6);
    auto shown = photolib(folder, {"add", "-r", p.string()}, true);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(contains(shown.err, "[0/4]")) << shown.err;
    // A carriage return goes back to the start of the line and ESC [ K erases the rest of it, so
    // no leftovers of the progress line stay next to other text.
    EXPECT_TRUE(contains(shown.err, "\r\033[K")) << "the progress line is cleared before other output";
    EXPECT_TRUE(contains(shown.err, "] 0 B of ")) << "the bytes to copy in are counted: " << shown.err;
    EXPECT_TRUE(contains(shown.err, "1 added, 3 already in the library, 0 failed")) << shown.err;
    // -q silences the progress line too, even on a terminal.
    auto quiet = photolib(folder, {"add", "-r", "-q", p.string()}, true);
    EXPECT_EQ(quiet.err, "");

    auto members = photolib(folder, {"list", "--album", "All"});
    EXPECT_EQ(members.status, 0) << members.err;
    std::istringstream lines(members.out);
    std::string header, first;
    std::getline(lines, header);
    std::getline(lines, first);
    // Splits at white space, which is enough as none of the names here contains a space.
    auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;) {
            w.push_back(word);
        }
        return w;
    };
    EXPECT_EQ(words(header), (std::vector<std::string>{"POS", "ID", "TYPE", "SIZE", "CREATED", "NAME"})) << members.out;
    const auto row = words(first);
    // Eight words under six headings, because CREATED alone takes three: date, time and offset.
    // Hence row[4] is the date, row[6] the offset and row[7] the name.
    ASSERT_EQ(row.size(), 8u) << members.out;
    EXPECT_EQ(row[0], "0");
    EXPECT_EQ(row[2], "image");
    EXPECT_EQ(row[3], "8x8");
    // The date depends on when the test runs, so only the shape is checked: ten characters with
    // dashes at 4 and 7, and below it an offset of six characters like +02:00.
    EXPECT_TRUE(row[4].size() == 10 && row[4][4] == '-' && row[4][7] == '-') << row[4];
    EXPECT_TRUE(row[6].size() == 6 && (row[6][0] == '+' || row[6][0] == '-') && row[6][3] == ':')
        << "offset " << row[6];
    // Files are taken in the order of their paths, and a digit sorts before a letter: 2023/b.jpg
    // comes ahead of 2023/summer/c.jpg and a.jpg, and so gets position 0.
    EXPECT_EQ(row[7], "b.jpg");
    // The heading and the first identifier must start in the same column.
    EXPECT_EQ(header.find("ID"), first.find(row[1])) << "aligned columns";
}

TEST(Photolib, NamesAssetsInAnyCaseAndListsCandidatesForAnAmbiguousPrefix)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    std::vector<std::string> files;
    for (int i = 0; i < 17; ++i) { // 17 identifiers: two share their first digit
        files.push_back(writePicture(folder.path() / ("p" + std::to_string(i) + ".jpg"), 8, 8, 100 + i));
    }
    // The list of files becomes a whole command line by putting the command's name before it.
    files.insert(files.begin(), "add");
    auto added = photolib(folder, files);
    ASSERT_EQ(added.status, 0) << added.err;
    auto ids = addedIds(added.out);
    ASSERT_EQ(ids.size(), 17u);
    // Groups the identifiers by first character. There are 16 hexadecimal digits for 17
    // identifiers, so some group has two or more and the prefix searched for below always exists,
    // though which one differs from run to run.
    std::map<char, std::vector<std::string>> byFirst;
    for (const auto& id : ids) {
        byFirst[id[0]].push_back(id);
    }
    auto shared = std::find_if(byFirst.begin(), byFirst.end(), [](const auto& e) { return e.second.size() > 1; });
    ASSERT_NE(shared, byFirst.end());
    // Lower case on purpose, to check that a prefix matches in either case. If the shared
    // character is a digit it stays as it is.
    std::string lowerPrefix(1, static_cast<char>(std::tolower(shared->first)));
    auto ambiguous = photolib(folder, {"info", lowerPrefix});
    EXPECT_EQ(ambiguous.status, 1);
    for (const auto& id : shared->second) {
        EXPECT_TRUE(contains(ambiguous.err, id)) << ambiguous.err;
    }

    // Several assets at once, options after the command, lower case.
    std::string a = ids[0].substr(0, 13), b = ids[1].substr(0, 13);
    // The parameter is unsigned char because tolower() is undefined for negative values.
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(photolib(folder, {"favorite", a, b}).status, 0);
    auto info = photolib(folder, {"info", a, "--json"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "\"id\": \"" + ids[0] + "\"")) << info.out;
    EXPECT_TRUE(contains(info.out, "\"favorite\": true")) << info.out;
    EXPECT_TRUE(contains(info.out, "\"originalFilename\": \"p0.jpg\"")) << info.out;
    EXPECT_EQ(photolib(folder, {"favorite", "--off", b}).status, 0);
    auto text = photolib(folder, {"info", b});
    EXPECT_TRUE(contains(text.out, "favorite:   no")) << text.out;
    EXPECT_TRUE(contains(text.out, "file name:  p1.jpg")) << text.out;
    EXPECT_EQ(photolib(folder, {"rm", ids[2], ids[3]}).status, 0);
    auto list = photolib(folder, {"list", "--json"});
    EXPECT_FALSE(contains(list.out, ids[2]));
    // `b` was unmarked above and two others were removed, so the favourite still listed is `a`.
    EXPECT_TRUE(contains(list.out, "\"favorite\": true"));

    // "--" ends the options: a file may start with a dash.
    auto dashed = writePicture(folder.path() / "-x.jpg", 8, 8, 999);
    const auto previous = std::filesystem::current_path();
    // The file has to be named by the bare word "-x.jpg"; a full path would not start with a dash.
    // The working directory belongs to the whole process, so it is put back before any result is
    // checked.
    std::filesystem::current_path(folder.path());
    auto withDash = photolib(folder, {"add", "--", "-x.jpg"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(withDash.status, 0) << withDash.err;
    EXPECT_TRUE(contains(withDash.out, "  -x.jpg")) << withDash.out;
}

// An album of two has the positions 0 and 1, so a move to 2 is refused and not quietly cut down to
// the end. An asset that is in the library but not in the album is refused with a message of its
// own.
TEST(Photolib, AlbumMoveRefusesAPositionPastTheEnd)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    auto added = photolib(folder, {"add", "--album", "Trip", writePicture(folder.path() / "a.jpg", 8, 8, 1),
                                   writePicture(folder.path() / "b.jpg", 8, 8, 2)});
    auto ids = addedIds(added.out);
    ASSERT_EQ(ids.size(), 2u);
    auto past = photolib(folder, {"album", "move", "Trip", ids[0], "2"});
    EXPECT_EQ(past.status, 1);
    EXPECT_TRUE(contains(past.err, "past the end of album Trip (positions 0 to 1")) << past.err;
    ASSERT_EQ(photolib(folder, {"album", "create", "Other"}).status, 0);
    auto outside = photolib(folder, {"album", "move", "Other", ids[0], "0"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_TRUE(contains(outside.err, "asset " + ids[0] + " is not in album Other")) << outside.err;
    EXPECT_EQ(photolib(folder, {"album", "move", "Trip", ids[0], "1"}).status, 0);
    auto order = photolib(folder, {"list", "--album", "Trip", "--json"});
    // If the text with position 0 is missing, find() gives npos, the largest value, and the
    // comparison fails as it should. It holds only when ids[1] stands at 0 and ids[0] follows.
    EXPECT_LT(order.out.find("\"position\": 0, \"id\": \"" + ids[1]), order.out.find(ids[0])) << order.out;
}

// Builds one library with each kind of damage: two stray originals, a leftover staging folder, a
// deleted original and two wrong counts. A plain check must name them and change nothing; a repair
// must mend all but the lost original, which goes away only when its asset is removed.
TEST(Photolib, CheckFindsOrphansAndMissingOriginalsAndRepairsWhatItCan)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto lib = folder.path() / "lib";
    auto ids = addedIds(photolib(folder, {"add", writePicture(folder.path() / "a.jpg", 8, 8, 1),
                                          writePicture(folder.path() / "b.jpg", 8, 8, 2)})
                            .out);
    ASSERT_EQ(ids.size(), 2u);
    auto clean = photolib(folder, {"check"});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;

    std::filesystem::create_directories(lib / "originals" / "ZZ");
    std::ofstream(lib / "originals" / "ZZ" / "stray.jpg") << "x";
    // A name that would forge a line of the report if printed as it is.
    std::ofstream(lib / "originals" / "ZZ" / "odd\nmissing: forged") << "z";
    // A dead add's staging folder: no lock file, one staged file of an uncommitted asset.
    std::filesystem::create_directories(lib / "staging" / "deadbeef");
    std::ofstream(lib / "staging" / "deadbeef" / "01234567-89AB-4CDE-8F01-23456789ABCD.jpg") << "y";
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(lib.string(), false, error);
    ASSERT_TRUE(library);
    // The original's path is asked of the library, as the name under which it is stored is not the
    // name of the added file.
    std::string gone;
    library->fetchAllAssets()->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) {
        if (a->localIdentifier() == ids[1]) {
            gone = a->originalPath();
        }
    });
    std::filesystem::remove(gone);
    // Counts a damaged store (or a writer without the triggers) left wrong.
    {
        // The connection lives in this block so that it is closed before the next command opens
        // the store.
        auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
        // List 0 is the whole library, reported as "all assets". The second statement picks one
        // list that is not 0. Two different lists are off, which gives the "2 miscounted lists"
        // expected below, even though the counts are of different kinds.
        valueOf(db.exec("UPDATE library_counts SET assets = assets + 5 WHERE list = 0"));
        // And the counts by day that positions are worked out from, of a smart album.
        valueOf(db.exec("UPDATE library_day_counts SET assets = assets + 1 WHERE list = (SELECT min(list) FROM "
                        "library_day_counts WHERE list <> 0)"));
    }

    auto found = photolib(folder, {"check"});
    EXPECT_EQ(found.status, 1);
    // Both spellings of the line are accepted, with the name quoted or not.
    EXPECT_TRUE(contains(found.out, "miscounted: \"all assets\"") || contains(found.out, "miscounted: all assets"))
        << found.out;
    EXPECT_TRUE(contains(found.out, "miscounted: smart album ")) << found.out;
    EXPECT_TRUE(contains(found.err, ", 2 miscounted lists")) << found.err;
    EXPECT_TRUE(contains(found.out, "orphan: " + (lib / "originals" / "ZZ" / "stray.jpg").string())) << found.out;
    EXPECT_TRUE(contains(found.out, "staged: ")) << found.out;
    EXPECT_TRUE(contains(found.out, "missing: " + ids[1])) << found.out;
    EXPECT_TRUE(contains(found.out, "orphan: \"" + (lib / "originals" / "ZZ").string() + "/odd\\nmissing: forged\""))
        << found.out;
    EXPECT_FALSE(contains(found.out, "\nmissing: forged")) << found.out;
    // The two orphans are stray.jpg and the file with the line break in its name. The file in
    // staging is counted apart, as it was never an original.
    EXPECT_TRUE(contains(found.err, "2 orphans, 1 missing original, 1 staged file")) << found.err;
    EXPECT_TRUE(std::filesystem::exists(lib / "originals" / "ZZ" / "stray.jpg")) << "a check alone changes nothing";

    // Still status 1, because something remains that a repair cannot bring back. The message has
    // to point to `photolib rm` as the way out.
    auto repaired = photolib(folder, {"check", "--repair"});
    EXPECT_EQ(repaired.status, 1) << "the missing original cannot be repaired";
    EXPECT_TRUE(contains(repaired.err, "photolib rm")) << repaired.err;
    EXPECT_FALSE(std::filesystem::exists(lib / "originals" / "ZZ" / "stray.jpg"));
    EXPECT_FALSE(std::filesystem::exists(lib / "staging" / "deadbeef"));
    EXPECT_TRUE(contains(repaired.out, "recounted: ")) << repaired.out;
    EXPECT_EQ(photolib(folder, {"rm", ids[1]}).status, 0);
    auto again = photolib(folder, {"check"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    // Two were added and one removed; the removed one is not among the assets that a fetch of
    // everything returns.
    EXPECT_EQ(PHPhotoLibrary::openLibraryAtPath(lib.string(), false, error)->fetchAllAssets()->count(), 1);
}

// Thumbnails can be made again from the originals, so their absence is told by `check` but does
// not make it fail. `thumbs` makes just the missing ones, and a second run finds nothing to do.
TEST(Photolib, ThumbsMakesWhatCheckFindsMissingAndGoesOnWhereItStopped)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto lib = folder.path() / "lib";
    auto ids = addedIds(photolib(folder, {"add", writePicture(folder.path() / "a.jpg", 64, 48, 1),
                                          writePicture(folder.path() / "b.jpg", 64, 48, 2)})
                            .out);
    ASSERT_EQ(ids.size(), 2u);
    // A library from before thumbnails: none at all.
    for (const char* name : {"thumbnails.sqlite", "thumbnails.sqlite-wal", "thumbnails.sqlite-shm"}) {
        // The two companion files hold the database's recent changes and their index, so they go
        // together with it; left behind, they would belong to a database that is gone. remove()
        // merely returns false for a file that is not there.
        std::filesystem::remove(lib / name);
    }
    auto check = photolib(folder, {"check"});
    EXPECT_EQ(check.status, 0) << "missing thumbnails are no fault of the library: " << check.out << check.err;
    EXPECT_TRUE(contains(check.out, "thumbnails missing: 2 assets (photolib thumbs makes them)")) << check.out;

    auto made = photolib(folder, {"thumbs"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(contains(made.out, "2 made, 0 already there")) << made.out;
    EXPECT_FALSE(contains(photolib(folder, {"check"}).out, "thumbnails")) << "nothing missing any more";
    made = photolib(folder, {"thumbs"});
    EXPECT_TRUE(contains(made.out, "0 made, 2 already there")) << made.out;

    // A link where the thumbnail file should be is refused, named and left alone.
    for (const char* name : {"thumbnails.sqlite", "thumbnails.sqlite-wal", "thumbnails.sqlite-shm"}) {
        std::filesystem::remove(lib / name);
    }
    std::ofstream(folder.path() / "elsewhere") << "not ours";
    // The link leads to a file outside the library. If it were followed, a database would be
    // written over somebody else's file, so the command must fail, keep the link and leave the
    // text behind it as it was.
    std::filesystem::create_symlink(folder.path() / "elsewhere", lib / "thumbnails.sqlite");
    auto refused = photolib(folder, {"thumbs"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "a symbolic link where the thumbnails should be")) << refused.err;
    EXPECT_TRUE(std::filesystem::is_symlink(lib / "thumbnails.sqlite"));
    std::ifstream in(folder.path() / "elsewhere");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not ours");
}

// A message that repeats a file name, an asset name or a command word must not let a line break in
// it start a new line, since that line could pass for a message of photolib itself. The three
// command lines put such a word in each of these places.
TEST(Photolib, AFailureNamingAFileStaysOnItsOwnLine)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto odd = folder.path() / "odd\nphotolib: forged.jpg";
    std::ofstream(odd) << "not a picture";
    for (const auto& args : {std::vector<std::string>{"add", odd.string()}, std::vector<std::string>{"info", "x\ny"},
                             std::vector<std::string>{"x\nphotolib: forged"}}) {
        auto failed = photolib(folder, args);
        EXPECT_NE(failed.status, 0);
        EXPECT_FALSE(contains(failed.err, "\nphotolib: forged")) << failed.err;
        EXPECT_FALSE(contains(failed.err, "x\ny")) << failed.err;
    }
}

// Kills a real add at three moments and checks that the next add clears up after it. Nothing
// depends on how far the add got: the rules checked hold whether it was stopped before the first
// file, in the middle or after the last. The library stays the same over the three rounds.
TEST(Photolib, AnAddKilledPartWayLeavesNothingThatTheNextRunDoesNotSweep)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto lib = folder.path() / "lib";
    std::string files;
    // Three hundred pictures make it likely that the add is still at work when the signal comes.
    for (int i = 0; i < 300; ++i) {
        files += " '" + writePicture(folder.path() / ("k" + std::to_string(i) + ".jpg"), 32, 32, 500 + i) + "'";
    }
    for (const char* delay : {"0.05", "0.2", "0.6"}) {
        SCOPED_TRACE(delay);
        // The program itself is started, in the background, because kill -9 would otherwise end
        // the test. The shell keeps its process number, sleeps, kills it and waits, so that the
        // process is gone before the next command runs. Errors of `kill` are dropped, as the add
        // may have finished by then. The paths stand in single quotes.
        std::string command = std::string("'") + PHOTOLIB_PATH + "' --library '" + lib.string() + "' add" + files +
                              " >/dev/null 2>&1 & pid=$!; sleep " + delay + "; kill -9 $pid 2>/dev/null; wait";
        ASSERT_NE(std::system(command.c_str()), -1);
        // A new picture for each delay, with its own name and seed, so that this run really adds
        // something; sweeping up is part of it.
        auto next = photolib(folder, {"add", writePicture(folder.path() / ("n" + std::string(delay) + ".jpg"), 8, 8,
                                                          static_cast<std::uint32_t>(std::stod(delay) * 1000))});
        EXPECT_EQ(next.status, 0) << next.err;
        auto check = photolib(folder, {"check"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(filesUnder(lib / "staging"), 0u);
        auto list = photolib(folder, {"list", "--json"});
        // The JSON list has one object for each asset, so counting opening braces counts the
        // assets. As many files as assets means that no original was left over and none is
        // missing.
        const auto assets = static_cast<std::size_t>(std::count(list.out.begin(), list.out.end(), '{'));
        EXPECT_EQ(filesUnder(lib / "originals"), assets);
    }
}

// Originals are stored by paths relative to the library, so the folder can be renamed. The second
// half turns the store back into one with absolute paths from another place and expects opening it
// to make them relative again.
TEST(Photolib, TheLibraryCanBeMovedAndOldAbsoluteOriginalsAreConverted)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    auto ids = addedIds(photolib(folder, {"add", writePicture(folder.path() / "a.jpg", 8, 8, 1)}).out);
    ASSERT_EQ(ids.size(), 1u);
    const auto lib = folder.path() / "lib";
    const auto moved = folder.path() / "moved";
    std::filesystem::rename(lib, moved);
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(moved.string(), false, error);
    ASSERT_TRUE(library);
    auto asset = library->fetchAllAssets()->firstObject();
    ASSERT_TRUE(asset);
    // rfind() from position 0 can match at the very start only, so this asks whether the path
    // begins with the new folder.
    EXPECT_EQ(asset->originalPath().rfind(moved.string(), 0), 0u) << asset->originalPath();
    EXPECT_TRUE(std::filesystem::exists(asset->originalPath()));
    EXPECT_EQ(asset->originalFilename(), "a.jpg");
    // The library is let go before its store is changed underneath it.
    library.reset();

    // A library written before originals were relative: absolute paths (of wherever it was then), no names.
    {
        auto db = valueOf(SqliteDatabase::open((moved / "library.sqlite").string(), false));
        // The schema is taken back from the newest step to the oldest: first what came after
        // version 5, then the columns and the index added before that. Each later migration then
        // finds the store as it would have been and can add its part again without meeting a
        // column that exists.
        valueOf(db.exec(kUndoSchemaAfter5));
        valueOf(db.exec("UPDATE assets SET original = '/somewhere/else/lib/' || original"));
        valueOf(db.exec("ALTER TABLE assets DROP COLUMN original_name"));
        valueOf(db.exec("DROP INDEX assets_legacy_content; ALTER TABLE assets DROP COLUMN content_hash_kind"));
        // Back to the version before the originals migration (the third); the later ones run again.
        valueOf(db.exec("PRAGMA user_version = 2"));
    }
    library = PHPhotoLibrary::openLibraryAtPath(moved.string(), false, error);
    ASSERT_TRUE(library) << error->localizedDescription();
    asset = library->fetchAllAssets()->firstObject();
    EXPECT_EQ(asset->originalPath().rfind(moved.string() + "/originals/", 0), 0u) << asset->originalPath();
    EXPECT_TRUE(std::filesystem::exists(asset->originalPath()));
    // The names went with the dropped column and nothing can tell them any more, so the name is
    // empty, and `info` says why.
    EXPECT_EQ(asset->originalFilename(), "");
    library.reset();
    std::ostringstream out, err;
    // Called directly, since the helper looks for the library in `lib` and it now lies in `moved`.
    EXPECT_EQ(PhotolibCommand::run({"--library", moved.string(), "info", ids[0]}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(out.str(), "file name:  - (added before names were kept)")) << out.str();
}

// A backup never writes over something that exists, whether a file or the target of a link, and
// without a path it goes beside the library. A migration makes a copy of its own first.
TEST(Photolib, BacksUpOnDemandAndBeforeEachMigration)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto lib = folder.path() / "lib";
    auto ids = addedIds(photolib(folder, {"add", writePicture(folder.path() / "a.jpg", 8, 8, 1)}).out);
    ASSERT_EQ(ids.size(), 1u);

    const auto copy = folder.path() / "copy.sqlite";
    auto made = photolib(folder, {"backup", copy.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(contains(made.out, copy.string())) << made.out;
    // The copy is a whole library database: in place of the original, the same asset.
    {
        // Opening the copy on its own and reading the asset shows that it is a complete database
        // and does not lean on the original or its log.
        auto db = valueOf(SqliteDatabase::open(copy.string(), false));
        auto st = valueOf(db.prepare("SELECT identifier FROM assets"));
        ASSERT_TRUE(valueOf(st.step()));
        EXPECT_EQ(st.columnText(0), ids[0]);
    }
    auto again = photolib(folder, {"backup", copy.string()});
    EXPECT_EQ(again.status, 1) << "an existing file is never written over";
    std::filesystem::create_symlink(folder.path() / "victim", folder.path() / "link.sqlite");
    // An empty file behind the link: had the backup followed the link, the size would no longer be
    // 0.
    std::ofstream(folder.path() / "victim") << "";
    EXPECT_EQ(photolib(folder, {"backup", (folder.path() / "link.sqlite").string()}).status, 1);
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "victim"), 0u) << "nor written through a link";
    auto beside = photolib(folder, {"backup"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(contains(beside.out, (lib / "library.sqlite.backup-").string())) << beside.out;

    // A store one schema behind: the migration keeps a copy of it as it was.
    {
        auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
        valueOf(db.exec(kUndoSchemaAfter5));
        valueOf(db.exec("DROP INDEX assets_legacy_content; ALTER TABLE assets DROP COLUMN content_hash_kind"));
        valueOf(db.exec("PRAGMA user_version = 4"));
    }
    // No command for migrating exists in this test; whichever command opens the store brings it up
    // to date, and `list` does here.
    ASSERT_EQ(photolib(folder, {"list"}).status, 0);
    // The name carries the version the store had before, 4, and the copy must say the same inside.
    // A 5 or more there would mean the copy was made after the change.
    const auto before = lib / "library.sqlite.backup-schema-4";
    ASSERT_TRUE(std::filesystem::exists(before));
    auto db = valueOf(SqliteDatabase::open(before.string(), false));
    auto st = valueOf(db.prepare("PRAGMA user_version"));
    ASSERT_TRUE(valueOf(st.step()));
    EXPECT_EQ(st.columnInt(0), 4);
}

// rm keeps what it removes in Recently Deleted for 30 days: listed with the days left, restored by identifier or
// prefix into its album, purged for good (all of it, or what is older than some days); the next rm purges what
// has been there longer than 30 days. Each command says what it did.
TEST(Photolib, RemovedAssetsWaitInRecentlyDeletedUntilRestoredOrPurged)
{
    ScratchFolder folder;
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    auto added = photolib(folder, {"add", writePicture(folder.path() / "a.ppm", 4, 4, 1),
                                   writePicture(folder.path() / "b.ppm", 4, 4, 2),
                                   writePicture(folder.path() / "c.ppm", 4, 4, 3), "--album", "Trip"});
    ASSERT_EQ(added.status, 0) << added.err;
    const auto ids = addedIds(added.out);
    ASSERT_EQ(ids.size(), 3u);
    const auto lib = folder.path() / "lib";
    // Three at this point. Removing must not lower it, and the later checks subtract one for each
    // purge, so they tell moving to Recently Deleted from deleting for good.
    const std::size_t originals = filesUnder(lib / "originals");

    auto removed = photolib(folder, {"rm", ids[0].substr(0, 8), ids[1]});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(contains(removed.out, "moved to Recently Deleted: " + ids[0] + "  a.ppm\n")) << removed.out;
    EXPECT_TRUE(contains(removed.err, "2 assets in Recently Deleted for 30 days")) << removed.err;
    EXPECT_EQ(filesUnder(lib / "originals"), originals) << "rm keeps the originals";
    EXPECT_FALSE(contains(photolib(folder, {"list"}).out, ids[0]));
    EXPECT_EQ(photolib(folder, {"check"}).status, 0) << "originals in Recently Deleted are no orphans";

    const auto bin = photolib(folder, {"list", "--deleted"});
    ASSERT_EQ(bin.status, 0) << bin.err;
    EXPECT_TRUE(contains(bin.out, "DAYS LEFT")) << bin.out;
    EXPECT_TRUE(contains(bin.out, ids[1] + "  image")) << bin.out;
    EXPECT_TRUE(contains(photolib(folder, {"list", "--deleted", "--json"}).out, "\"daysLeft\": 30")) << bin.out;

    const auto restored = photolib(folder, {"restore", ids[0].substr(0, 6)});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(contains(restored.out, "restored " + ids[0] + "  a.ppm")) << restored.out;
    // a.ppm was added first and so had position 0 in the album. A restore that put it at the end
    // would show a higher position.
    EXPECT_TRUE(contains(photolib(folder, {"list", "--album", "Trip"}).out, "0    " + ids[0])) << "back at its place";

    // What restore, purge and rm refuse.
    struct Refusal {
        std::vector<std::string> args;
        std::string says;
    };
    // At this point ids[1] is in Recently Deleted and the other two are not, which is why
    // restoring ids[0] once more is refused. `purge` takes no asset, and a number of days cannot
    // be negative. The refusals must leave this state as it is, as the steps after them build on
    // it.
    const std::vector<Refusal> refusals = {
        {{"restore", ids[0]}, "no asset " + ids[0] + " in Recently Deleted"},
        {{"restore"}, "restore ASSET..."},
        {{"purge", "--older-than", "x"}, "--older-than needs a number of days"},
        {{"purge", "--older-than", "-3"}, "--older-than needs a number of days"},
        {{"purge", ids[1]}, "purge [--older-than DAYS]"},
        {{"rm", "--older-than", "3", ids[2]}, "option --older-than does not apply to 'rm'"},
        {{"list", "--deleted", "--albums"}, "option --albums does not apply to 'list'"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.args[0] + (refusal.args.size() > 1 ? " " + refusal.args[1] : ""));
        const auto got = photolib(folder, refusal.args);
        EXPECT_NE(got.status, 0);
        EXPECT_TRUE(contains(got.err, refusal.says)) << got.err;
    }

    // Nothing old enough is no failure: the status is 0, a message says so and the originals stay.
    const auto young = photolib(folder, {"purge", "--older-than", "1"});
    EXPECT_EQ(young.status, 0) << young.err;
    EXPECT_TRUE(contains(young.err, "nothing in Recently Deleted was deleted more than 1 day ago")) << young.err;
    EXPECT_EQ(filesUnder(lib / "originals"), originals);
    // Deleted 31 days ago, as far as the store knows: the next rm purges it.
    {
        auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
        // Times are in seconds, so 31 days are 31 * 86400 = 2678400. One day over the limit is
        // enough for the next `rm` to purge it.
        valueOf(db.exec("UPDATE deleted_assets SET deleted = deleted - 31 * 86400"));
    }
    // One command does both: ids[1] is purged as too old, and ids[2] takes its place in Recently
    // Deleted. Hence one original fewer here and two fewer after the purge that follows.
    const auto again = photolib(folder, {"rm", ids[2]});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "purged 1 asset deleted more than 30 days ago")) << again.err;
    EXPECT_EQ(filesUnder(lib / "originals"), originals - 1);
    const auto purged = photolib(folder, {"purge"});
    ASSERT_EQ(purged.status, 0) << purged.err;
    EXPECT_TRUE(contains(purged.out, "purged " + ids[2] + "  c.ppm")) << purged.out;
    EXPECT_EQ(filesUnder(lib / "originals"), originals - 2);
    EXPECT_TRUE(contains(photolib(folder, {"purge"}).err, "Recently Deleted is empty"));
    EXPECT_EQ(photolib(folder, {"check"}).status, 0);
}

// A library of a few thousand assets written straight into the store: every kind and subtype, dates missing
// and shared (the order's ties), favourites, names with control characters or none, one asset far wider than
// the rest late in the list, and two albums whose positions run against the row order.
std::filesystem::path writeLargeLibrary(const ScratchFolder& folder, std::size_t assets)
{
    auto lib = folder.path() / "lib";
    // EXPECT and not ASSERT, as ASSERT returns without a value and cannot be used in a function
    // that gives one back.
    EXPECT_EQ(photolib(folder, {"init"}).status, 0);
    auto db = valueOf(SqliteDatabase::open((lib / "library.sqlite").string(), false));
    // One transaction for all rows: thousands of separate commits would be slow, and the store
    // never shows half a library.
    valueOf(db.exec("BEGIN"));
    auto insert = valueOf(
        db.prepare("INSERT INTO assets (identifier, media_type, subtypes, width, height, duration, creation_date, "
                   "modification_date, favorite, original, content_size, content_hash, added, original_name) "
                   "VALUES (?, ?, ?, ?, 3000, ?, ?, 1.0, ?, ?, 1, ?, 0, ?)"));
    for (std::size_t i = 0; i < assets; ++i) {
        std::ostringstream made;
        // The first group is scattered so that identifiers do not sort in row order: 8 gives
        // 0000F778 and 9 gives 00001667. The last group is the row number itself in hexadecimal,
        // which keeps them unique although the first group repeats. The length is 43, as for real
        // ones. setw() counts for one value only, while the base and the fill stay set.
        made << std::hex << std::uppercase << std::setfill('0') << std::setw(8) << (i * 7919) % 65536
             << "-0000-4000-8000-" << std::setw(12) << i << "/L0/001";
        const std::string identifier = made.str();
        // The first test wins where both hold, so 873, which is 9 times 97, becomes kind 2. Kind 2
        // is also the one that gets a duration below.
        const std::int64_t type = i % 9 == 0 ? 2 : (i % 97 == 0 ? 3 : 1);
        // The bits are combined and not chosen between, so some rows carry several at once: row 30
        // has both 4 and 1.
        const std::int64_t subtypes = (i % 5 == 0 ? 4 : 0) | (i % 6 == 0 ? 1 : 0) | (i % 7 == 0 ? (1 << 24) : 0) |
                                      (i % 11 == 0 ? (1 << 17) : 0) | (i % 13 == 0 ? (1 << 18) : 0);
        // The row third from the end gets the huge width. Every fiftieth row has no creation date,
        // and the others share 400 different minutes, so rows 1 and 401 have the same date and the
        // order has to be settled by something else.
        insert.bind(1, identifier)
            .bind(2, type)
            .bind(3, subtypes)
            .bind(4, static_cast<std::int64_t>(i == assets - 3 ? 123456789 : 4000))
            .bind(5, type == 2 ? 3.5 : 0.0)
            .bind(6, i % 50 == 0 ? std::optional<double>()
                                 : std::optional<double>(600000000.0 + static_cast<double>(i * 37 % 400) * 60.0))
            .bind(7, static_cast<std::int64_t>(i % 8 == 0))
            .bind(8, "originals/00/" + identifier.substr(0, 36) + ".jpg")
            .bind(9, static_cast<std::int64_t>(i));
        // Rows ending in 3 have no name at all and those ending in 4 one with a line break and a
        // terminal escape, so both kinds turn up throughout the listing.
        if (i % 10 == 3) {
            insert.bindNull(10);
        } else {
            insert.bind(10, i % 10 == 4 ? "bad\nname\x1b[2J" + std::to_string(i) : "IMG_" + std::to_string(i) + ".jpg");
        }
        valueOf(insert.run());
        // A statement that has run must be reset before it can be given new values and run again.
        valueOf(insert.reset());
    }
    valueOf(db.exec("INSERT INTO albums (identifier, title, created) VALUES "
                    "('00000000-0000-4000-8000-00000000A001/L0/040', 'Odd', 0), "
                    "('00000000-0000-4000-8000-00000000A002/L0/040', 'Few', 0)"));
    // The new albums get the row numbers 1 and 2. In the first, the position falls as the asset's
    // number rises: with 3000 assets, asset 2999 stands at 1 and asset 1 at 2999, so a listing in
    // row order would be plainly wrong.
    valueOf(db.exec("INSERT INTO album_members (album_id, asset_id, position) SELECT 1, id, " + std::to_string(assets) +
                    " - id FROM assets WHERE id % 2 = 1"));
    // With 3000 assets these are six, numbers 500 to 3000, at the positions 3, 6, 2, 5, 1 and 4.
    // The right order is thus 2500, 1500, 500, 3000, 2000, 1000.
    valueOf(db.exec("INSERT INTO album_members (album_id, asset_id, position) SELECT 2, id, id % 7 FROM assets "
                    "WHERE id % 500 = 0"));
    // These rows went past the library's own code, so the number it keeps for its changes is
    // raised by hand, in the same transaction.
    valueOf(db.exec("UPDATE meta SET value = value + 1 WHERE key = 'generation'; COMMIT"));
    return lib;
}

// The identifiers a listing shows, first column of a table or "id" of --json, in order.
std::vector<std::string> listedIds(const std::string& out, bool json, bool positions)
{
    std::vector<std::string> ids;
    std::istringstream in(out);
    std::string line;
    // Only a table has a heading. The flag is cleared after the first line, so that line is
    // skipped and the rest are read.
    for (bool header = !json; std::getline(in, line); header = false) {
        if (json) {
            const auto at = line.find("\"id\": \"");
            if (at != std::string::npos) {
                // The text searched for is seven characters long, so the identifier starts seven
                // further on and takes 43.
                ids.push_back(line.substr(at + 7, 43));
            }
        } else if (!header) {
            std::istringstream cells(line);
            std::string cell;
            // An album's table starts with the position, which is read and dropped to get to the
            // identifier.
            if (positions) {
                cells >> cell;
            }
            cells >> cell;
            ids.push_back(cell);
        }
    }
    return ids;
}

// Compares what the command lists with what the library's fetches return, in content and order,
// for the whole library and each album. Both forms of output are checked, and so is the count that
// the list of albums gives.
TEST(Photolib, ListingsOfALargeLibraryAgreeWithTheLibrarysFetches)
{
    ScratchFolder folder;
    constexpr std::size_t kAssets = 3000;
    const auto lib = writeLargeLibrary(folder, kAssets);
    auto library = openScratchLibrary(folder);
    ASSERT_TRUE(library);
    std::vector<std::shared_ptr<PHAssetCollection>> collections;
    for (const auto type : {PHAssetCollectionType::smartAlbum, PHAssetCollectionType::album}) {
        library->fetchAssetCollections(type, PHAssetCollectionSubtype::any, nullptr)
            ->enumerateObjectsUsingBlock(
                [&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) { collections.push_back(c); });
    }
    // Eight smart albums and the two made by writeLargeLibrary.
    ASSERT_EQ(collections.size(), 10u);
    const auto albums = photolib(folder, {"list", "--albums", "--json"});
    ASSERT_EQ(albums.status, 0) << albums.err;

    // Each listing: the whole library, then every album, smart ones included.
    std::vector<std::shared_ptr<PHAssetCollection>> cases = {nullptr};
    cases.insert(cases.end(), collections.begin(), collections.end());
    for (const auto& collection : cases) {
        const std::string title = collection ? collection->localizedTitle().value_or("") : "(all)";
        SCOPED_TRACE(title);
        std::vector<std::string> want;
        (collection ? library->fetchAssetsInAssetCollection(collection, nullptr) : library->fetchAllAssets())
            ->enumerateObjectsUsingBlock(
                [&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) { want.push_back(a->localIdentifier()); });
        if (collection) {
            // The closing brace is part of the text so that a count of 12 cannot match one of 120.
            EXPECT_TRUE(
                contains(albums.out, "\"title\": \"" + title + "\", \"count\": " + std::to_string(want.size()) + "}"))
                << albums.out;
        }
        std::vector<std::string> args = {"list"};
        if (collection) {
            // By identifier and not by title, which `--album` takes as well.
            args.insert(args.end(), {"--album", collection->localIdentifier()});
        }
        const auto text = photolib(folder, args);
        ASSERT_EQ(text.status, 0) << text.err;
        args.push_back("--json");
        const auto json = photolib(folder, args);
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(listedIds(json.out, true, false), want);
        EXPECT_EQ(listedIds(text.out, false, collection != nullptr), want);
        EXPECT_FALSE(contains(text.out, "\x1b")) << "a name forged a line or reached the terminal";

        // Aligned: each row's creation time starts where the header's CREATED does, but in the one row whose
        // size is wider than its column.
        std::istringstream in(text.out);
        std::string header;
        std::getline(in, header);
        const auto created = header.find("CREATED");
        ASSERT_NE(created, std::string::npos) << header;
        std::size_t pushed = 0;
        for (std::string line; std::getline(in, line);) {
            // The length is checked first because compare() throws when the column lies beyond the
            // end of the line. A cell counts as aligned if it starts with one of the years these
            // dates can fall in, or with "- " for a missing date.
            const bool aligned = line.size() > created + 4 &&
                                 (line.compare(created, 4, "2020") == 0 || line.compare(created, 4, "2019") == 0 ||
                                  line.compare(created, 2, "- ") == 0);
            if (!aligned) {
                ++pushed;
                EXPECT_TRUE(contains(line, "123456789x3000")) << line;
            }
        }
        // At most one and not exactly one, as an album may not contain the wide asset.
        EXPECT_LE(pushed, 1u);
    }
}

// Damage in the middle of the store is met only when the listing is under way, after opening has
// succeeded. The command must not pass off a shortened list as a full one: it has to end with
// status 1 and name `photolib recover`, in both forms of output.
TEST(Photolib, AStoreDamagedPartWayThroughAListingSaysSoAndFails)
{
    ScratchFolder folder;
    const auto lib = writeLargeLibrary(folder, 3000);
    ASSERT_EQ(photolib(folder, {"list"}).status, 0);
    const auto store = lib / "library.sqlite";
    {
        auto db = valueOf(SqliteDatabase::open(store.string(), false));
        // Moves the changes still in the write-ahead log into the main file and empties the log.
        // Otherwise intact copies of the pages could be read from the log and the damage would go
        // unseen.
        valueOf(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    // Pages in the middle of the file: past those the library reads when it opens, among the listing's.
    const auto size = std::filesystem::file_size(store);
    {
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        // Dividing and multiplying by 4096 rounds a third of the size down to a multiple of 4096:
        // for 1000000 bytes that is 81 * 4096 = 331776. The 32768 bytes written from there
        // overwrite whole stretches of 4096 and leave the start of the file alone.
        file.seekp(static_cast<std::streamoff>(size / 3 / 4096 * 4096));
        const std::string garbage(8 * 4096, '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    for (const auto& args : {std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--json"}}) {
        SCOPED_TRACE(args.back());
        const auto listed = photolib(folder, args);
        EXPECT_EQ(listed.status, 1) << listed.err;
        EXPECT_TRUE(contains(listed.err, "is damaged")) << listed.err;
        EXPECT_TRUE(contains(listed.err, "photolib recover")) << listed.err;
    }
}

// The four files are a copy of one in the library, a new one, a copy of the new one and a text
// file. That makes 1 to add, 2 already there and 1 failure. The second copy counts as present
// although nothing is added, so the dry run has to remember what it would have added.
TEST(Photolib, AddDryRunSaysWhatWouldHappenAndChangesNothing)
{
    ScratchFolder folder;
    const auto lib = folder.path() / "lib";
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto present = writePicture(folder.path() / "present.jpg", 16, 16, 1);
    const auto ids = addedIds(photolib(folder, {"add", present}).out);
    ASSERT_EQ(ids.size(), 1u);
    const auto copy = folder.path() / "copy of present.jpg";
    std::filesystem::copy_file(present, copy);
    const auto fresh = writePicture(folder.path() / "new.jpg", 16, 16, 2);
    const auto again = folder.path() / "new again.jpg";
    std::filesystem::copy_file(fresh, again);
    const auto notes = folder.path() / "notes.txt";
    std::ofstream(notes) << "not a picture";
    const std::vector<std::string> files = {copy.string(), fresh, again.string(), notes.string()};

    // Joins everything a run could change into one string: the assets, the albums, and the numbers
    // of files among the originals and in staging. The albums matter for the case that names a new
    // one.
    const auto state = [&] {
        return photolib(folder, {"list", "--json"}).out + photolib(folder, {"list", "--albums", "--json"}).out +
               std::to_string(filesUnder(lib / "originals")) + "/" + std::to_string(filesUnder(lib / "staging"));
    };
    const auto before = state();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Compared for equality further down, so the lines must be there when this is true and
        // must be absent when it is false. The failure and the summary are printed in either case.
        bool lines; // each file named
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"plain",
         {},
         true,
         "1 would be added, 2 already in the library, 1 would fail (a dry run: nothing was changed)"},
        {"into a new album",
         {"--album", "Trip"},
         true,
         "1 would be added, 2 already in the library, 1 would fail, album \"Trip\" would be made"},
        {"quiet", {"-q"}, false, "1 would be added, 2 already in the library, 1 would fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"add", "--dry-run"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), files.begin(), files.end());
        const auto run = photolib(folder, args);
        EXPECT_EQ(run.status, 1) << "a file would fail" << run.err;
        EXPECT_TRUE(contains(run.err, c.summary)) << run.err;
        EXPECT_TRUE(contains(run.err, "notes.txt: not a picture or video")) << run.err;
        EXPECT_EQ(contains(run.out, "would add  " + fresh + "\n"), c.lines) << run.out;
        EXPECT_EQ(contains(run.err, "copy of present.jpg: already in the library as " + ids[0] + " (skipped)"), c.lines)
            << run.err;
        EXPECT_EQ(contains(run.err, "new again.jpg: the same as " + fresh + ", which would be added (skipped)"),
                  c.lines)
            << run.err;
        EXPECT_EQ(state(), before) << "a dry run changed the library";
    }
    // The same files added for real: what the dry run said.
    const auto real = photolib(folder, {"add", copy.string(), fresh, again.string(), notes.string()});
    EXPECT_TRUE(contains(real.err, "1 added, 2 already in the library, 1 failed")) << real.err;
}

// Runs the completion script in a real bash with a prepared command line and compares the whole
// set of words it offers, so a word too many fails as well as one too few. ids[0] is in Recently
// Deleted, which decides who offers it: `restore` does and `rm` does not.
TEST(Photolib, BashCompletionOffersTheLibrarysAlbumsAndAssets)
{
    ScratchFolder folder;
    const auto lib = folder.path() / "lib";
    ASSERT_EQ(photolib(folder, {"init"}).status, 0);
    const auto ids = addedIds(photolib(folder, {"add", writePicture(folder.path() / "a.jpg", 8, 8, 1),
                                                writePicture(folder.path() / "b.jpg", 8, 8, 2)})
                                  .out);
    ASSERT_EQ(ids.size(), 2u);
    // The title with the line break appears in none of the expected sets: offered words are one to
    // a line, so it could not be given as a single one.
    for (const char* title : {"My Trip", "Beach", "Odd\nTitle"}) {
        ASSERT_EQ(photolib(folder, {"album", "create", title}).status, 0);
    }
    ASSERT_EQ(photolib(folder, {"rm", ids[0]}).status, 0);
    const std::string lowered = [&] {
        std::string text = ids[1].substr(0, 6);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }();
    // The completion as bash runs it: the words typed, the cursor in the last; one offered word a line.
    const auto script = folder.path() / "complete.sh";
    // The folder of the program under test goes first in PATH, so that the script calls this
    // build. COMP_WORDS and COMP_CWORD are what bash sets for a completion function; the index is
    // that of the last word. For `list --album ""` there are six words with the program and
    // --library, and the index is 5.
    std::ofstream(script) << "PATH=\"$(dirname '" << PHOTOLIB_PATH << "'):$PATH\"\n"
                          << "source '" << PHOTOLIB_BASH_COMPLETION << "'\n"
                          << "COMP_WORDS=(photolib --library '" << lib.string() << "' \"$@\")\n"
                          << "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                          << "_photolib\n"
                          << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::set<std::string> offered; // exactly these (empty: nothing)
    };
    const std::vector<Case> cases = {
        {"titles for --album, a title with a space one word",
         {"list", "--album", ""},
         {"Panoramas", "Videos", "Favorites", "Time-lapse", "Slo-mo", "Recents", "Selfies", "Screenshots", "Beach",
          "My Trip"}},
        {"titles by their start", {"album", "add", "My"}, {"My Trip"}},
        {"nothing for a new title", {"album", "create", ""}, {}},
        {"an asset by a prefix in any case", {"album", "add", "Beach", lowered}, {ids[1]}},
        {"info's asset", {"info", lowered}, {ids[1]}},
        {"rm's assets", {"rm", ids[0].substr(0, 8), ids[1].substr(0, 4)}, {ids[1]}},
        {"statuses after access set APP",
         {"access", "set", "app", ""},
         {"notDetermined", "restricted", "denied", "authorized", "limited"}},
        {"no --json for access set", {"access", "set", "-"}, {}},
        {"no --json after access set APP STATUS", {"access", "set", "app", "denied", "-"}, {}},
        {"--json for access show", {"access", "show", "-"}, {"--json"}},
        {"restore's assets from Recently Deleted", {"restore", ""}, {ids[0]}},
        {"--older-than for purge", {"purge", "-"}, {"--older-than"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = "bash '" + script.string() + "'";
        for (const auto& word : c.words) {
            // The single quotes keep an empty word as a word, which stands for a cursor after a
            // space, and a title with a space in one piece.
            command += " '" + word + "'";
        }
        const auto offeredFile = folder.path() / "offered.txt";
        // Errors go into the same file, so a complaint by the script turns up among the words and
        // fails the comparison.
        command += " > '" + offeredFile.string() + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(offeredFile);
        std::set<std::string> offered;
        for (std::string line; std::getline(in, line);) {
            // With nothing to offer, printf still writes one empty line, which does not count as a
            // word. The order of the words is not checked, as they go into a set.
            if (!line.empty()) {
                offered.insert(line);
            }
        }
        EXPECT_EQ(offered, c.offered);
    }
}

// Reads the source of the manual page, in which a hyphen of an option is written "\-" and a bold
// word stands between "\fB" and "\fR".
TEST(Photolib, TheManualDocumentsEveryCommandAndJsonField)
{
    std::ifstream in(PHOTOLIB_MANUAL);
    std::stringstream manual;
    manual << in.rdbuf();
    const std::string text = manual.str();
    // A manual that cannot be opened gives an empty text, so the test stops here and does not
    // report each word as missing.
    ASSERT_FALSE(text.empty());
    for (const char* word :
         {"init", "add", "list", "info", "rm", "restore", "purge", "\\-\\-deleted", "\\-\\-older\\-than", "favorite",
          "album move", "access set", "check", "\\-\\-repair", "\\-\\-json", "\\-\\-quiet", "\\-\\-version"}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(contains(text, word));
    }
    for (const char* field : {"id",
                              "mediaType",
                              "width",
                              "height",
                              "duration",
                              "creationDate",
                              "modificationDate",
                              "favorite",
                              "subtypes",
                              "originalFilename",
                              "position",
                              "originalPath",
                              "fileSize",
                              "albums",
                              "kind",
                              "title",
                              "count",
                              "app",
                              "status",
                              "deletionDate",
                              "daysLeft",
                              "cameraMake",
                              "cameraModel",
                              "lensModel",
                              "latitude",
                              "longitude",
                              "creationDateOffset"}) {
        SCOPED_TRACE(field);
        // The field has to be there as a bold word on its own: "id" is a part of "width", and a
        // plain search would find it there.
        EXPECT_TRUE(contains(text, std::string("\\fB") + field + "\\fR"));
    }
}

} // namespace
