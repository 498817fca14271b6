// HEIC thumbnail timing for bench/heic/run, and the writer of its phone-sized test file.
#include "HeifPeers.hpp"
#include "ImageIO/CGImageSource.hpp"
#include "ThumbnailPeers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using vistello::PropertyList;

namespace {

void usage(std::ostream& out)
{
    out << "usage:\n"
           "  heic_bench generate OUT.heic [--width W] [--height H] [--thumbnail N] [--orientation N]\n"
           "                               [--exif-orientation N] [--quadrants] [--flat-thumbnail]\n"
           "  heic_bench measure --engine ours|ours-decode|libheif|vips --size N --file IN.heic [--iterations K]\n"
           "generate writes a HEIC with libheif's HEVC encoder (default 4032 x 3024, photo-like, no thumbnail);\n"
           "--orientation writes rotation and mirroring properties, --exif-orientation an EXIF block,\n"
           "--flat-thumbnail makes the thumbnail image from a flat grey picture.\n"
           "measure prints \"min_ms=<fastest> width=<w>\": ours is our thumbnail (the file's own thumbnail\n"
           "image when large enough), ours-decode the same from the primary image always, libheif its full\n"
           "decode of the primary image, vips libvips' thumbnail call.\n";
}

// Returns 1 so that main can report a problem and end with a failing exit status in one statement,
// as in return fail(...).
int fail(const std::string& message)
{
    std::cerr << "heic_bench: " << message << "\n";
    return 1;
}

// Accepts a whole decimal number of zero or more with nothing after it: "256" passes, while "",
// "12x" and "-5" are refused. The empty test is needed because strtol stops at once on "", where
// the end check alone would pass. out is overwritten even on refusal ("12x" leaves 12), so use it
// only after true.
bool number(const std::string& text, long& out)
{
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && out >= 0;
}

// Runs one complete request with the chosen engine and returns only the picture's width, with 0
// meaning failure for every engine. The decoded picture is released before returning, so the
// caller's timing includes freeing it.
std::size_t once(const std::string& engine, const std::string& file, long size)
{
    if (engine == "libheif") {
        // size plays no part here, as this peer decodes the whole primary image.
        return HeifPeers::decodePrimary(file).value_or(0);
    }
    if (engine == "vips") {
        auto got = ThumbnailPeers::vipsThumbnail(file, static_cast<int>(size));
        return got ? got->width : 0;
    }
    CGImageSourceOptions options{{kCGImageSourceThumbnailMaxPixelSize, PropertyList(std::int64_t{size})},
                                 {kCGImageSourceCreateThumbnailWithTransform, PropertyList(true)}};
    // Both of our engines share the call below and differ only in this option, so the gap between
    // their times shows what using the file's own thumbnail saves.
    if (engine == "ours-decode") {
        options[kCGImageSourceCreateThumbnailFromImageAlways] = PropertyList(true);
    }
    // The whole request as a host makes it: the file read, its header parsed, the thumbnail made.
    auto image =
        CGImageSourceCreateThumbnailAtIndex(CGImageSourceCreateWithURL(NSURL::fileURLWithPath(file)), 0, options);
    return image ? image->width() : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help") {
        usage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 1 : 0;
    }
    if (args[0] == "generate") {
        HeifPeers::Picture picture;
        std::string out;
        for (std::size_t i = 1; i < args.size(); ++i) {
            long v = 0;
            // Looks ahead without consuming anything; a branch that uses the value skips it with
            // its own ++i. So "--width 800" takes two words, while in "--quadrants 800" the 800 is
            // left to be read as the output path.
            const bool valued = i + 1 < args.size() && number(args[i + 1], v);
            if (args[i] == "--quadrants") {
                picture.quadrants = true;
            } else if (args[i] == "--flat-thumbnail") {
                picture.flatThumbnail = true;
            } else if (args[i] == "--width" && valued && v > 0) {
                picture.width = static_cast<std::size_t>(v), ++i;
            } else if (args[i] == "--height" && valued && v > 0) {
                picture.height = static_cast<std::size_t>(v), ++i;
            } else if (args[i] == "--thumbnail" && valued) {
                // Zero is allowed here, unlike for width and height.
                picture.thumbnail = static_cast<std::size_t>(v), ++i;
            } else if (args[i] == "--orientation" && valued && v >= 1 && v <= 8) {
                picture.orientation = static_cast<int>(v), ++i;
            } else if (args[i] == "--exif-orientation" && valued && v >= 1 && v <= 8) {
                picture.exifOrientation = static_cast<int>(v), ++i;
            } else if (out.empty() && args[i].rfind("--", 0) != 0) {
                out = args[i];
            } else {
                return fail("generate: unknown or incomplete option " + args[i]);
            }
        }
        if (out.empty()) {
            return fail("generate needs an output path");
        }
        return HeifPeers::writeTestHEIC(out, picture) ? 0 : fail("cannot write " + out);
    }
    if (args[0] == "measure") {
        std::string engine, file;
        long size = 0, iterations = 9;
        // Options come in pairs: in "--size 256 --file a.heic" the names are read at i = 1 and i =
        // 3.
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            if (args[i] == "--engine") {
                engine = args[i + 1];
            } else if (args[i] == "--file") {
                // number() stores into size or iterations as part of the test, and && keeps it
                // from running unless the name matches.
                file = args[i + 1];
            } else if (!((args[i] == "--size" && number(args[i + 1], size)) ||
                         (args[i] == "--iterations" && number(args[i + 1], iterations)))) {
                return fail("measure: unknown or incomplete option " + args[i]);
            }
        }
        // Zero size and empty names double as "not given". Requiring at least one iteration means
        // best and width are set before they are printed.
        if (file.empty() || size <= 0 || iterations <= 0 ||
            (engine != "ours" && engine != "ours-decode" && engine != "libheif" && engine != "vips")) {
            usage(std::cerr);
            return 1;
        }
        // Done before the clock starts, so the first round doesn't pay for it.
        CGImageSourcePrepareAll();
        double best = 0;
        std::size_t width = 0;
        for (long i = 0; i < iterations; ++i) {
            const auto start = std::chrono::steady_clock::now();
            width = once(engine, file, size);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // One failed round ends the run with no min_ms line, so a failure can't pass as a fast
            // time.
            if (width == 0) {
                std::string message = engine;
                message += " made no image of ";
                message += file;
                return fail(message);
            }
            // The first round must seed best, since its initial 0 would win every comparison: 41,
            // 38 and 40 ms give 41, 38, 38.
            best = i == 0 ? ms : std::min(best, ms);
        }
        std::cout << "min_ms=" << best << " width=" << width << "\n";
        return 0;
    }
    usage(std::cerr);
    return 1;
}
