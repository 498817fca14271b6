/*
 * Turns a file or a block of bytes into an image source, and a source into thumbnails. The bytes
 * go into a Storage, makeSource probes the header once to fix format, size and orientation, and
 * later thumbnail requests choose their decoder by that format while reading the same bytes.
 * Errors travel as Result values inside; the functions that create sources and
 * CGImageSourceCreateThumbnailAtIndex turn them into null, while the checked thumbnail hands the
 * error to its caller. The prepare functions start the general image runtime ahead of time, so
 * they belong before the work that needs it.
 */
#include "ImageIO/CGImageSource.hpp"

#include "CGImageSourceViewing.hpp"
#include "DecodeBufferPool.hpp"
#include "ExifReader.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/Result.hpp"
#include "HeifBoxes.hpp"
#include "HeifDecoder.hpp"
#include "JPEGDecoder.hpp"
#include "PixelOps.hpp"
#include "VipsRuntime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

using vistello::Error;
using vistello::FileDescriptor;
using vistello::PropertyList;
using vistello::Result;
using vistello::valueOrReport;

namespace {

// Images claiming more pixels than this are refused at the header: no real photo needs more, and a
// hostile header should not make a decode run for minutes.
constexpr std::size_t kMaxSourcePixels = std::size_t{1} << 30;
// Files larger than this are not read into memory.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 31;

// Accepts a boolean (as 1 or 0), an integer or a real, so callers may store an option in whichever
// form they have. A missing key and a value of another type both give nothing.
std::optional<double> number(const CGImageSourceOptions& options, const std::string& key)
{
    auto it = options.find(key);
    if (it == options.end()) {
        return std::nullopt;
    }
    const PropertyList& v = it->second;
    if (const bool* b = v.boolean()) {
        return *b ? 1.0 : 0.0;
    }
    if (const std::int64_t* i = v.integer()) {
        return static_cast<double>(*i);
    }
    if (const double* d = v.real()) {
        return *d;
    }
    return std::nullopt;
}

// The NaN test is needed because NaN != 0.0 is true and would otherwise switch the option on.
bool flag(const CGImageSourceOptions& options, const std::string& key)
{
    auto v = number(options, key);
    return v && *v != 0.0 && !std::isnan(*v);
}

// The start-of-image marker plus the 0xFF that opens the next marker. The size is tested first, so
// shorter input is never indexed.
bool isJPEG(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Decodes `jpeg` to fit within `limit` on its larger side, then orients it. `verified`: every scan, with the checks
// that prove the data whole (JPEGDecoder::decodeVerified).
Result<std::shared_ptr<CGImage>> jpegThumbnail(std::span<const std::uint8_t> jpeg, std::size_t width,
                                               std::size_t height, std::size_t limit, int orientation,
                                               bool verified = false)
{
    // Works in two stages: the decoder does the coarse reduction, then PixelOps::shrink covers
    // what is left. If a 4000 x 3000 image with limit 600 is decoded to 1000 x 750, it is then
    // shrunk to 600 x 450.
    const unsigned scale = JPEGDecoder::scaleFor(width, height, limit);
    VISTELLO_ASSIGN_OR_RETURN(auto decoded,
                              verified ? JPEGDecoder::decodeVerified(jpeg, scale) : JPEGDecoder::decode(jpeg, scale));
    std::size_t targetW = 0;
    std::size_t targetH = 0;
    // The target is computed from the full size, so rounding in the scaled decode does not distort
    // the proportions. The clamp keeps a very thin image at least one pixel wide and high, and
    // never asks shrink to enlarge.
    PixelOps::fit(width, height, limit, targetW, targetH);
    targetW = std::clamp<std::size_t>(targetW, 1, decoded.width);
    targetH = std::clamp<std::size_t>(targetH, 1, decoded.height);

    const std::uint8_t* pixels = decoded.buffer.data();
    std::size_t stride = decoded.stride;
    // Declared outside the branch because `pixels` may point into it until orient has read it.
    DecodeBufferPool::Lease shrunk;
    if (targetW != decoded.width || targetH != decoded.height) {
        shrunk = DecodeBufferPool::shared().acquire(targetW * targetH * 4);
        if (!shrunk ||
            !PixelOps::shrink(pixels, decoded.width, decoded.height, stride, shrunk.data(), targetW, targetH)) {
            return Error::fromErrno(ENOMEM, "shrinking the decoded image");
        }
        pixels = shrunk.data();
        stride = targetW * 4;
    }
    std::size_t outW = 0;
    std::size_t outH = 0;
    // orient returns a buffer of its own, so both pooled buffers can go back when this function
    // returns. The output size is taken from it because a quarter turn swaps the sides: 600 x 450
    // becomes 450 x 600 with 1800 bytes per row.
    auto out = PixelOps::orient(pixels, targetW, targetH, stride, orientation, outW, outH);
    return std::make_shared<CGImage>(outW, outH, outW * 4, std::move(out));
}

Result<std::shared_ptr<CGImageSource>> makeSource(std::unique_ptr<CGImageSource::Storage> storage);

} // namespace

// Pooled rather than a fresh vector: a multi-megabyte file buffer would otherwise be faulted in
// (and zeroed) on every open. Or the caller's own bytes, seen in place (CGImageSourceViewingData).
class CGImageSource::Storage {
public:
    // The view is cut to `size` because the pool may hand out a kept buffer with more capacity
    // than was asked for.
    Storage(DecodeBufferPool::Lease lease, std::size_t size) : lease_(std::move(lease)), bytes_(lease_.data(), size) {}
    // The lease stays empty here: the caller owns these bytes and must keep them alive as long as
    // the storage.
    explicit Storage(std::span<const std::uint8_t> borrowed) : bytes_(borrowed) {}
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // For filling a pooled buffer after construction, as readFile does. Borrowed storage has no
    // buffer of its own to write to.
    std::uint8_t* data() { return lease_.data(); }

private:
    // Must stay declared before bytes_: members are initialised in this order, and the pooled
    // constructor reads the buffer's address from lease_.
    DecodeBufferPool::Lease lease_;
    std::span<const std::uint8_t> bytes_;
};

// Checks nothing itself; makeSource has already refused empty and oversized dimensions.
CGImageSource::CGImageSource(std::unique_ptr<Storage> storage, Format format, std::size_t width, std::size_t height,
                             int orientation)
    : storage_(std::move(storage)), format_(format), width_(width), height_(height), orientation_(orientation)
{
}

// Defined here because Storage is complete only in this file, and destroying the unique_ptr needs
// the complete type.
CGImageSource::~CGImageSource() = default;

// The view is valid only while the source is alive.
std::span<const std::uint8_t> CGImageSource::bytes() const
{
    return storage_->bytes();
}

namespace {

// Tries the formats in a fixed order: JPEG that our decoder takes directly, then HEIF, then the
// general runtime. A JPEG whose header reads but is not directly decodable falls through to the
// later branches; one whose header cannot be read ends here with that error.
Result<std::shared_ptr<CGImageSource>> makeSource(std::unique_ptr<CGImageSource::Storage> storage)
{
    const std::span<const std::uint8_t> bytes = storage->bytes();
    std::size_t width = 0;
    std::size_t height = 0;
    int orientation = 1;
    auto format = CGImageSource::Format::other;
    std::optional<JPEGDecoder::Header> jpeg;
    if (isJPEG(bytes)) {
        VISTELLO_ASSIGN_OR_RETURN(jpeg, JPEGDecoder::readHeader(bytes));
    }
    if (jpeg && jpeg->directlyDecodable) {
        format = CGImageSource::Format::jpeg;
        width = jpeg->width;
        height = jpeg->height;
        orientation = ExifReader::readJPEG(bytes).orientation;
    } else if (HeifBoxes::isHEIF(bytes)) {
        format = CGImageSource::Format::heif;
        VISTELLO_ASSIGN_OR_RETURN(const auto probe, HeifDecoder::probe(bytes));
        width = probe.width;
        height = probe.height;
        orientation = probe.orientation;
    } else {
        VISTELLO_ASSIGN_OR_RETURN(const auto probe, VipsRuntime::probe(bytes));
        width = probe.width;
        height = probe.height;
        orientation = probe.orientation;
    }
    // Dividing instead of multiplying avoids overflow, and the zero tests come first so the
    // division is defined. 32768 x 32768 is exactly 2^30 and passes; 40000 x 30000 is refused
    // because 2^30 / 30000 is 35791.
    if (width == 0 || height == 0 || width > kMaxSourcePixels / height) {
        return Error::fromMessage("reading the image header", "the image has more than 2^30 pixels");
    }
    return std::make_shared<CGImageSource>(std::move(storage), format, width, height, orientation);
}

// The whole file at `path`, read into a pooled buffer: a regular file of 1 byte to 2 GiB.
Result<std::unique_ptr<CGImageSource::Storage>> readFile(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return Error::fromErrno(errno, "opening", path);
    }
    // The status is taken from the open descriptor, not the path, so the checks describe the very
    // file that is read even if the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return Error::fromErrno(errno, "reading the status of", path);
    }
    if (S_ISDIR(status.st_mode)) {
        return Error::fromErrno(EISDIR, "reading", path);
    }
    if (!S_ISREG(status.st_mode)) {
        return Error::fromMessage("reading", "not a regular file", path);
    }
    if (status.st_size <= 0) {
        return Error::fromMessage("reading", "the file is empty", path);
    }
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxFileBytes) {
        return Error::fromMessage("reading", "the file is larger than 2 GiB", path);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    auto lease = DecodeBufferPool::shared().acquire(size);
    if (!lease) {
        return Error::fromErrno(ENOMEM, "reading", path);
    }
    // The storage's view already spans `size` bytes that are not filled yet; it is returned only
    // once the loop has filled them all.
    auto storage = std::make_unique<CGImageSource::Storage>(std::move(lease), size);
    std::size_t done = 0;
    // One read may deliver less than asked. Linux moves at most 2^31 - 4096 bytes per call, so a
    // file of exactly 2 GiB takes at least two rounds. Bytes appended after the status was taken
    // are ignored.
    while (done < size) {
        const ssize_t n = ::read(file.get(), storage->data() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::fromErrno(errno, "reading", path);
        }
        if (n == 0) {
            return Error::fromMessage("reading", "the file became shorter while it was read", path);
        }
        done += static_cast<std::size_t>(n);
    }
    return storage;
}

} // namespace

// Copies the bytes, so the caller may release them once this returns. The options are not
// consulted.
std::shared_ptr<CGImageSource> CGImageSourceCreateWithData(std::span<const std::uint8_t> bytes,
                                                           const CGImageSourceOptions&)
{
    // The lambda lets each failure return early as an error, with one place that turns it into
    // null.
    const auto source = [&]() -> Result<std::shared_ptr<CGImageSource>> {
        if (bytes.empty()) {
            return Error::fromMessage("reading the image header", "no bytes");
        }
        auto lease = DecodeBufferPool::shared().acquire(bytes.size());
        if (!lease) {
            return Error::fromErrno(ENOMEM, "copying the image's bytes");
        }
        std::copy(bytes.begin(), bytes.end(), lease.data());
        return makeSource(std::make_unique<CGImageSource::Storage>(std::move(lease), bytes.size()));
    };
    return valueOrReport(source(), nullptr);
}

std::shared_ptr<CGImageSource> CGImageSourceViewingData(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return valueOrReport<std::shared_ptr<CGImageSource>>(Error::fromMessage("reading the image header", "no bytes"),
                                                             nullptr);
    }
    return valueOrReport(makeSource(std::make_unique<CGImageSource::Storage>(bytes)), nullptr);
}

std::shared_ptr<CGImageSource> CGImageSourceCreateWithURL(const std::shared_ptr<NSURL>& url,
                                                          const CGImageSourceOptions&)
{
    if (!url || !url->isFileURL()) {
        return valueOrReport<std::shared_ptr<CGImageSource>>(
            Error::fromMessage("reading an image", url ? "not a file URL: " + url->absoluteString() : "no URL"),
            nullptr);
    }
    // The reference points into `url`, which the caller's shared pointer keeps alive through this
    // call.
    const std::string& path = url->path();
    auto source = readFile(path).andThen(makeSource);
    // readFile's errors already carry the path; adding it again would name the file twice.
    if (!source && source.error().path.empty()) {
        source = std::move(source).error().within("reading " + path); // the decoders know no path
    }
    return valueOrReport(std::move(source), nullptr);
}

namespace {

// Whether the file at `path` is a JPEG our own decoder takes (one or three components, as
// JPEGDecoder::readHeader decides), found by walking its marker segments up to the frame header.
// Anything unclear counts as not: the general decoder is then started, which is always safe.
bool isPlainJPEGFile(const std::string& path)
{
    // A file that cannot be opened makes the first read fail, and so counts as not plain.
    std::ifstream file(path, std::ios::binary);
    std::uint8_t b[10];
    if (!file.read(reinterpret_cast<char*>(b), 2) || b[0] != 0xFF || b[1] != 0xD8) {
        return false;
    }
    // The bound ends the walk on a file made of endless small segments, with the answer "not
    // plain".
    for (int segment = 0; segment < 256; ++segment) {
        if (!file.read(reinterpret_cast<char*>(b), 4) || b[0] != 0xFF) {
            return false;
        }
        const std::uint8_t marker = b[1]; // fill bytes (0xFF 0xFF) are rare enough to count as unclear
        // Big-endian, and it counts its own two bytes, so a value below 2 cannot be valid.
        const unsigned length = (unsigned{b[2]} << 8) | b[3];
        if (length < 2) {
            return false;
        }
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The length must be at least 8: its own two bytes and the six read here, the last of
        // which, b[5], is the component count.
        if (frame) {
            // precision, height, width, component count
            if (length < 8 || !file.read(reinterpret_cast<char*>(b), 6)) {
                return false;
            }
            return b[5] == 1 || b[5] == 3;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return false; // scan data or the end before any frame header
        }
        // Two of the counted bytes are already read: a segment of length 16 is skipped by moving
        // 14. A jump past the end shows up as a failed read in the next round.
        file.seekg(static_cast<std::streamoff>(length) - 2, std::ios::cur);
    }
    return false;
}

} // namespace

void CGImageSourcePrepareForURL(const std::shared_ptr<NSURL>& url)
{
    // Asking isStarted first means the file is not opened again once the runtime is up.
    if (VipsRuntime::isStarted() || !url || !url->isFileURL()) {
        return;
    }
    // With an error code, is_regular_file answers false for a missing path instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(url->path(), error) || isPlainJPEGFile(url->path())) {
        return;
    }
    VipsRuntime::start();
}

// Looks at no file, so it suits callers that do not know yet which formats will come.
void CGImageSourcePrepareAll()
{
    VipsRuntime::start();
}

namespace {

Result<std::shared_ptr<CGImage>> thumbnail(const std::shared_ptr<CGImageSource>& source, std::size_t index,
                                           const CGImageSourceOptions& options)
{
    constexpr const char* kOperation = "making a thumbnail";
    if (!source || index != 0) {
        return Error::fromMessage(kOperation, source ? "a source holds only image 0" : "no image source");
    }
    const std::size_t larger = std::max(source->pixelWidth(), source->pixelHeight());
    std::size_t limit = larger;
    // NaN needs its own test, since it passes both comparisons as false and would count as full
    // size. Comparing as doubles before the cast keeps huge or infinite values from being
    // converted. For a 4032 x 3024 image, 512.9 gives 512 and 10000 leaves the limit at 4032.
    if (auto asked = number(options, kCGImageSourceThumbnailMaxPixelSize)) {
        if (std::isnan(*asked) || *asked < 1.0) {
            return Error::fromMessage(kOperation, "the maximum pixel size is below 1");
        }
        if (*asked < static_cast<double>(larger)) {
            limit = static_cast<std::size_t>(*asked); // in [1, larger): the cast is exact after flooring
        }
    }
    const bool transform = flag(options, kCGImageSourceCreateThumbnailWithTransform);
    const bool always = flag(options, kCGImageSourceCreateThumbnailFromImageAlways);
    const bool allowFloat = flag(options, kCGImageSourceShouldAllowFloat);
    const int orientation = transform ? source->orientation() : 1;
    const std::span<const std::uint8_t> bytes = source->bytes();

    if (source->format() == CGImageSource::Format::heif) {
        return HeifDecoder::thumbnail(bytes, limit, transform, allowFloat, always);
    }
    if (source->format() != CGImageSource::Format::jpeg) {
        return VipsRuntime::thumbnail(bytes, limit, transform, allowFloat);
    }
    // The embedded thumbnail is used only if it need not be enlarged: 160 x 120 serves a limit of
    // 128 but not 256. It is turned by the main image's orientation, not by one of its own. An
    // unreadable header falls through to the full image.
    if (!always) {
        if (auto embedded = ExifReader::readJPEG(bytes).thumbnail) {
            auto header = JPEGDecoder::readHeader(*embedded);
            if (header && header->directlyDecodable && std::max(header->width, header->height) >= limit) {
                // A damaged embedded thumbnail is no failure: the image itself is there.
                if (auto image = jpegThumbnail(*embedded, header->width, header->height, limit, orientation)) {
                    return image;
                }
            }
        }
    }
    return jpegThumbnail(bytes, source->pixelWidth(), source->pixelHeight(), limit, orientation);
}

} // namespace

// Unlike the ordinary thumbnail, this always applies the orientation and never takes a JPEG's
// embedded thumbnail, which would say nothing about the main image's data. A `maxSide` beyond the
// image's larger side is lowered to it.
Result<std::shared_ptr<CGImage>> CGImageSourceCheckedThumbnail(const std::shared_ptr<CGImageSource>& source,
                                                               std::size_t maxSide)
{
    if (!source || maxSide == 0) {
        return Error::fromMessage("making a thumbnail",
                                  source ? "the maximum pixel size is below 1" : "no image source");
    }
    const std::size_t limit = std::min(maxSide, std::max(source->pixelWidth(), source->pixelHeight()));
    if (source->format() == CGImageSource::Format::heif) {
        // The primary image (the check is of the picture, not of the file's own thumbnail), upright.
        return HeifDecoder::thumbnail(source->bytes(), limit, true, false, true);
    }
    if (source->format() != CGImageSource::Format::jpeg) {
        return VipsRuntime::thumbnail(source->bytes(), limit, true, false);
    }
    return jpegThumbnail(source->bytes(), source->pixelWidth(), source->pixelHeight(), limit, source->orientation(),
                         true);
}

std::shared_ptr<CGImage> CGImageSourceCreateThumbnailAtIndex(const std::shared_ptr<CGImageSource>& source,
                                                             std::size_t index, const CGImageSourceOptions& options)
{
    return valueOrReport(thumbnail(source, index, options), nullptr);
}
