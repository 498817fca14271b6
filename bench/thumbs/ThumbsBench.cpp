// Thumbnail timing for bench/thumbs/run: one engine, one size, one file per process, so each figure
// comes with that engine's own peak memory.
#include "ImageIO/CGImageSource.hpp"
#include "JPEGDecoder.hpp"
#include "PixelOps.hpp"
#include "ThumbnailPeers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Takes the stream because requested help goes to standard output and misuse to standard error.
void usage(std::ostream& out)
{
    out << "usage:\n"
           "  thumbs_bench generate OUT.jpg [--progressive] [--width W] [--height H]\n"
           "  thumbs_bench measure --engine ours|floor|vips --size N --file IN.jpg [--iterations K]\n"
           "  thumbs_bench psnr --size N --file IN.jpg\n"
           "generate writes a photo-like test JPEG (default 6000 x 4000, quality 90).\n"
           "psnr compares our thumbnail with the same thumbnail made from every scan of the file\n"
           "(for a progressive JPEG) and prints \"psnr=<dB>\" (\"inf\" when identical).\n"
           "measure prints \"ms=<median> min_ms=<fastest> cpu_ms=<least CPU time> peak_kb=<peak resident memory> "
           "width=<w> height=<h>\".\n";
}

// VmHWM is the kernel's high-water mark of resident memory for the whole process. It includes
// everything done before the call, which is why engines are not mixed in one run. Gives -1 when
// the file or the entry is absent.
long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Accepts a positive decimal number that fills the whole text: "12x", "0", "-3" and "" are
// refused. `out` is overwritten even on refusal, so callers must stop then.
bool number(const std::string& text, long& out)
{
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && out > 0;
}

// Returns the exit status, so that callers can write `return fail(...)`.
int fail(const std::string& message)
{
    std::cerr << "thumbs_bench: " << message << "\n";
    return 1;
}

// Our thumbnail against a reference made the same way (decode at the same DCT scale, area-average
// shrink) from all of the file's scans; RGB channels, 8 bits.
int psnr(const std::string& file, long size)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto header = JPEGDecoder::readHeader(bytes);
    if (!header || size <= 0) {
        return fail("cannot read " + file + " as a JPEG");
    }
    // Unlike the measure options, these ask for neither float output nor a transform; the
    // comparison below works on packed 8-bit pixels.
    const CGImageSourceOptions options{{kCGImageSourceThumbnailMaxPixelSize, static_cast<std::int64_t>(size)}};
    auto ours = CGImageSourceCreateThumbnailAtIndex(CGImageSourceCreateWithData(bytes), 0, options);
    const unsigned eighths = JPEGDecoder::scaleFor(header->width, header->height, static_cast<std::size_t>(size));
    auto full = JPEGDecoder::decode(bytes, eighths, JPEGDecoder::Scans::all);
    if (!ours || !full) {
        return fail("cannot decode " + file);
    }
    std::size_t w = 0, h = 0;
    PixelOps::fit(header->width, header->height, static_cast<std::size_t>(size), w, h);
    // Keeps each side at 1 or more, and no larger than the decoded image, so the reference is
    // never an enlargement.
    w = std::clamp<std::size_t>(w, 1, full->width);
    h = std::clamp<std::size_t>(h, 1, full->height);
    // Four bytes per pixel with no row padding, hence the offset (y * w + x) * 4 below.
    std::vector<std::uint8_t> reference(w * h * 4);
    // The sizes must agree before the loop, which uses w and h to index both images.
    if (!PixelOps::shrink(full->buffer.data(), full->width, full->height, full->stride, reference.data(), w, h) ||
        ours->width() != w || ours->height() != h) {
        return fail("reference and thumbnail differ in size");
    }
    double squared = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t a = ours->pixelAt(x, y);
            std::uint32_t b;
            // Copies the four bytes into an integer without relying on the buffer's alignment.
            std::memcpy(&b, reference.data() + (y * w + x) * 4, 4);
            // Shifts 0, 8 and 16 cover three channels; the top byte is left out, which is why the
            // mean divides by w * h * 3.
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = static_cast<double>((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
                squared += d * d;
            }
        }
    }
    const double mse = squared / static_cast<double>(w * h * 3);
    std::cout << "psnr=";
    // Identical images would divide by zero in the formula. A mean squared error of 1 gives 10 *
    // log10(65025), printed as 48.13.
    if (mse == 0) {
        std::cout << "inf\n";
    } else {
        std::cout << std::fixed << std::setprecision(2) << 10.0 * std::log10(255.0 * 255.0 / mse) << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // No arguments is misuse and exits with 2; asking for help exits with 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        usage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    std::string engine, file, out;
    long size = 0, iterations = 7, width = 6000, height = 4000;
    bool progressive = false;
    // Options are parsed alike for every command, and those a command does not use are ignored. An
    // option that needs a value but comes last falls through to the "unexpected argument" branch.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--progressive") {
            progressive = true;
        } else if (a == "--engine" && hasValue) {
            engine = args[++i];
        } else if (a == "--file" && hasValue) {
            file = args[++i];
        } else if ((a == "--size" || a == "--iterations" || a == "--width" || a == "--height") && hasValue) {
            // Binds to the variable the option names. The index then moves to the value, so
            // args[i] in the message is the refused text while `a` is still the option.
            long& target = a == "--size" ? size : a == "--iterations" ? iterations : a == "--width" ? width : height;
            if (!number(args[++i], target)) {
                return fail(a + " needs a positive number, got \"" + args[i] + "\"");
            }
        } else if (args[0] == "generate" && out.empty() && a.rfind("--", 0) != 0) {
            // Only the first bare word is the output path; a second one is refused because `out`
            // is no longer empty.
            out = a;
        } else {
            usage(std::cerr);
            return fail("unexpected argument \"" + a + "\"");
        }
    }
    if (args[0] == "generate") {
        if (out.empty()) {
            return fail("generate needs an output path");
        }
        if (!ThumbnailPeers::writeTestJPEG(out, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                           progressive)) {
            return fail("cannot write " + out);
        }
        return 0;
    }
    if (args[0] == "psnr") {
        return psnr(file, size);
    }
    // An unknown command ends here too, and a missing --size shows as the initial 0.
    if (args[0] != "measure" || file.empty() || size <= 0 ||
        (engine != "ours" && engine != "floor" && engine != "vips")) {
        usage(std::cerr);
        return fail("measure needs --engine ours|floor|vips, --size and --file");
    }
    const CGImageSourceOptions options{{kCGImageSourceShouldAllowFloat, true},
                                       {kCGImageSourceCreateThumbnailWithTransform, true},
                                       {kCGImageSourceThumbnailMaxPixelSize, static_cast<std::int64_t>(size)}};
    auto header = CGImageSourceCreateWithURL(NSURL::fileURLWithPath(file));
    if (!header) {
        return fail("cannot read " + file + " as an image");
    }
    // Only the floor engine uses this scale; working it out here keeps it off the clock.
    const unsigned eighths =
        JPEGDecoder::scaleFor(header->pixelWidth(), header->pixelHeight(), static_cast<std::size_t>(size));
    // Lets go of this source before timing, so it is not held alongside the engine's own memory.
    header.reset();
    std::vector<double> ms;
    std::vector<double> cpu; // process CPU time: steadier than wall time on a shared machine
    std::size_t outW = 0, outH = 0;
    // Runs iterations + 1 times: the default 7 makes 8 runs and 7 samples. Parsing guarantees at
    // least 1, so the sample lists are never empty below.
    for (long i = 0; i <= iterations; ++i) { // the first run warms caches and is not counted
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        if (engine == "ours") {
            // Opened anew in each run, so opening the file is part of the time, as for the peers
            // that take a path.
            auto source = CGImageSourceCreateWithURL(NSURL::fileURLWithPath(file));
            auto image = CGImageSourceCreateThumbnailAtIndex(source, 0, options);
            if (!image) {
                return fail("no thumbnail of " + file);
            }
            outW = image->width();
            outH = image->height();
        } else {
            auto got = engine == "floor" ? ThumbnailPeers::decodeAtScale(file, eighths)
                                         : ThumbnailPeers::vipsThumbnail(file, static_cast<int>(size));
            if (!got) {
                return fail(std::string(engine).append(" failed on ").append(file));
            }
            outW = got->width;
            outH = got->height;
        }
        // The images have gone out of scope by now, so releasing them is timed too.
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        // std::clock adds up the CPU time of all threads, so this can exceed the wall time.
        const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        if (i > 0) {
            ms.push_back(elapsed.count());
            cpu.push_back(cpuMs);
        }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    // With 7 samples the median is index 3, the fourth fastest; an even count takes the upper of
    // the middle two.
    std::cout << "ms=" << ms[ms.size() / 2] << " min_ms=" << ms.front() << " cpu_ms=" << cpu.front()
              << " peak_kb=" << peakKilobytes() << " width=" << outW << " height=" << outH << "\n";
    return 0;
}
