#include "JPEGDecoder.hpp"

#include "JPEGHandles.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using vistello::Error;
using vistello::Result;

namespace {

constexpr long kMaxMemory = 1L << 30; // libjpeg's own allocations (progressive coefficients)
constexpr int kMaxScans = 500;        // hostile progressive files can ask for endless scans
// Progressive files are decoded from their first scans only up to this scale (in eighths); larger
// outputs show the low bits of the coefficients that the usual scan orders send last.
constexpr unsigned kMaxEarlyScale = 2;
// How many low bits of a coefficient may still be missing when the early scans are used.
constexpr int kDCBitsShort = 1;
constexpr int kACBitsShort = 2;

constexpr J_COLOR_SPACE kNativeBGRA = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// A whole-image coefficient array of a progressive decode, kept in one pooled buffer (see
// Decompressor::useBlockPool). Plain data: libjpeg frees it with the image's memory pool.
struct PooledBlockArray {
    JDIMENSION blocksPerRow;
    JDIMENSION rows;
    JBLOCKROW* rowPointers; // set when the arrays are realised
    PooledBlockArray* next;
};

// One libjpeg decompressor (see JPEGHandles.hpp for the phases that can fail).
class Decompressor {
public:
    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Reads the header and, when scaleEighths is non-zero, starts decompression at that scale. With
    // `buffered`, a progressive file is opened in buffered-image mode (see readEarlyScans).
    // With `verified`, a header whose image the data cannot hold is refused (see startCheck).
    bool start(const std::uint8_t* data, std::size_t size, unsigned scaleEighths, bool buffered = false,
               bool verified = false)
    {
        VISTELLO_JPEG_PHASE(jpeg_, false);
        if (!readHeader(data, size)) {
            return false;
        }
        if (verified && !dataHoldsBlocks()) {
            return false;
        }
        if (scaleEighths == 0) {
            return true;
        }
        cinfo_.out_color_space = kNativeBGRA;
        cinfo_.scale_num = scaleEighths;
        cinfo_.scale_denom = 8;
        // A reduced decode is shrunk further anyway, which hides the plain chroma upsampling; the
        // smoothed one costs a tenth of the decode.
        if (scaleEighths < 8) {
            cinfo_.do_fancy_upsampling = FALSE;
        }
        buffered_ = buffered && cinfo_.progressive_mode && scaleEighths <= kMaxEarlyScale;
        if (buffered_) {
            cinfo_.buffered_image = TRUE;
        }
        return startDecompress();
    }

    bool readInto(std::uint8_t* out, std::size_t stride)
    {
        VISTELLO_JPEG_PHASE(jpeg_, false);
        if (!readScanlines(out, stride)) {
            return false;
        }
        jpeg_finish_decompress(&cinfo_);
        return !jpeg_.trap().truncated;
    }

    bool buffered() const { return buffered_; }

    // Works out the output size of the scale set, refuses one past the pixel limit, and starts decoding.
    // Runs inside its caller's phase, as readHeader does.
    bool startDecompress()
    {
        jpeg_calc_output_dimensions(&cinfo_);
        if (std::size_t{cinfo_.output_width} * cinfo_.output_height > JPEGDecoder::kMaxPixels) {
            refusal_ = "the decoded image would have more than 2^28 pixels";
            return false;
        }
        jpeg_start_decompress(&cinfo_);
        return true;
    }

    // Makes the decompressor and reads the header. Runs inside its caller's phase (a phase of its own would
    // leave the caller's trap pointing at a frame that has returned), so it holds nothing with a destructor.
    bool readHeader(const std::uint8_t* data, std::size_t size)
    {
        jpeg_.trap().truncated = false;
        progress_.progress_monitor = Decompressor::onProgress;
        jpeg_.create();
        useBlockPool();
        cinfo_.mem->max_memory_to_use = kMaxMemory;
        cinfo_.progress = &progress_;
        jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) {
            refusal_ = "the file holds tables but no image";
            return false;
        }
        return true;
    }

    // Reads the header and starts a decode at 1/8 scale whose output is only looked at, not kept:
    // luminance alone where the file has it (the colour planes are still entropy-decoded, but not
    // transformed). Refuses a header whose image the data cannot hold: every block of the largest
    // component takes at least one bit in a Huffman-coded file.
    bool startCheck(const std::uint8_t* data, std::size_t size)
    {
        VISTELLO_JPEG_PHASE(jpeg_, false);
        if (!readHeader(data, size) || !dataHoldsBlocks()) {
            return false;
        }
        if (cinfo_.jpeg_color_space == JCS_YCbCr || cinfo_.jpeg_color_space == JCS_GRAYSCALE) {
            cinfo_.out_color_space = JCS_GRAYSCALE;
        }
        cinfo_.scale_num = 1;
        cinfo_.scale_denom = 8;
        cinfo_.do_fancy_upsampling = FALSE;
        cinfo_.dct_method = JDCT_IFAST;
        return startDecompress();
    }

    // Whether the data after the header can hold the image it promises: every block of the largest component
    // takes at least one bit in a Huffman-coded file. Runs inside its caller's phase.
    bool dataHoldsBlocks()
    {
        if (cinfo_.arith_code) {
            return true;
        }
        std::size_t blocks = 0;
        for (int c = 0; c < cinfo_.num_components; ++c) {
            const auto& component = cinfo_.comp_info[c];
            blocks = std::max(blocks, std::size_t{component.width_in_blocks} * component.height_in_blocks);
        }
        if (blocks / 8 > cinfo_.src->bytes_in_buffer) {
            refusal_ = "the header promises more pixels than its data can hold";
            return false;
        }
        return true;
    }

    // Decodes every row into `row` (one row's room), then finishes; false on any premature end.
    bool readThrough(std::uint8_t* row)
    {
        VISTELLO_JPEG_PHASE(jpeg_, false);
        while (cinfo_.output_scanline < cinfo_.output_height) {
            JSAMPROW rows[1] = {row};
            if (jpeg_read_scanlines(&cinfo_, rows, 1) == 0) {
                return false;
            }
        }
        jpeg_finish_decompress(&cinfo_);
        return !jpeg_.trap().truncated;
    }

    std::size_t rowBytes() const { return std::size_t{cinfo_.output_width} * cinfo_.output_components; }

    // Progressive decodes keep every coefficient of the image (72 MB for 24 megapixels). libjpeg
    // would allocate that afresh and zero it on each decode, and faulting in fresh pages costs more
    // than decoding the first scans; the arrays come from the reusable decode buffers instead.
    void useBlockPool()
    {
        cinfo_.client_data = this;
        realizeOthers_ = cinfo_.mem->realize_virt_arrays;
        cinfo_.mem->request_virt_barray = requestBlocks;
        cinfo_.mem->realize_virt_arrays = realizeBlocks;
        cinfo_.mem->access_virt_barray = accessBlocks;
    }

    [[noreturn]] static void fail(j_common_ptr cinfo, int code) { JPEGErrorTrap::raise(cinfo, code); }

    static jvirt_barray_ptr requestBlocks(j_common_ptr cinfo, int poolId, boolean, JDIMENSION blocksPerRow,
                                          JDIMENSION rows, JDIMENSION)
    {
        if (poolId != JPOOL_IMAGE) {
            fail(cinfo, JERR_BAD_POOL_ID);
        }
        auto* self = static_cast<Decompressor*>(cinfo->client_data);
        auto* array =
            static_cast<PooledBlockArray*>((*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(PooledBlockArray)));
        *array = PooledBlockArray{blocksPerRow, rows, nullptr, self->blockArrays_};
        self->blockArrays_ = array;
        return reinterpret_cast<jvirt_barray_ptr>(array);
    }

    static void realizeBlocks(j_common_ptr cinfo)
    {
        auto* self = static_cast<Decompressor*>(cinfo->client_data);
        (*self->realizeOthers_)(cinfo);
        std::size_t total = 0;
        for (PooledBlockArray* a = self->blockArrays_; a; a = a->next) {
            const std::size_t bytes = std::size_t{a->blocksPerRow} * a->rows * sizeof(JBLOCK);
            if (a->blocksPerRow == 0 || bytes / sizeof(JBLOCK) / a->blocksPerRow != a->rows ||
                bytes > static_cast<std::size_t>(kMaxMemory) - total) {
                fail(cinfo, JERR_OUT_OF_MEMORY);
            }
            total += bytes;
        }
        if (total == 0) {
            return;
        }
        self->blocks_ = DecodeBufferPool::shared().acquire(total);
        if (!self->blocks_) {
            fail(cinfo, JERR_OUT_OF_MEMORY);
        }
        // Coefficients no scan has reached must read as zero.
        std::memset(self->blocks_.data(), 0, total);
        std::uint8_t* next = self->blocks_.data();
        for (PooledBlockArray* a = self->blockArrays_; a; a = a->next) {
            a->rowPointers = static_cast<JBLOCKROW*>(
                (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, std::size_t{a->rows} * sizeof(JBLOCKROW)));
            for (JDIMENSION row = 0; row < a->rows; ++row) {
                a->rowPointers[row] = reinterpret_cast<JBLOCKROW>(next);
                next += std::size_t{a->blocksPerRow} * sizeof(JBLOCK);
            }
        }
    }

    static JBLOCKARRAY accessBlocks(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION startRow, JDIMENSION rows,
                                    boolean)
    {
        auto* array = reinterpret_cast<PooledBlockArray*>(ptr);
        if (!array->rowPointers || startRow > array->rows || rows > array->rows - startRow) {
            fail(cinfo, JERR_BAD_VIRTUAL_ACCESS);
        }
        return array->rowPointers + startRow;
    }

    // Buffered-image mode: takes in scans only until every coefficient the scaled inverse DCT uses
    // has arrived (see enoughScans), then produces the image from them and stops. The scans left
    // unread are checked for structure only, so a truncated file still fails as it does when read
    // whole.
    bool readEarlyScans(std::uint8_t* out, std::size_t stride)
    {
        VISTELLO_JPEG_PHASE(jpeg_, false);
        for (;;) {
            const int status = jpeg_consume_input(&cinfo_);
            if (status == JPEG_SUSPENDED || jpeg_.trap().truncated) {
                return false;
            }
            if (status == JPEG_REACHED_EOI) {
                break;
            }
            if (status == JPEG_SCAN_COMPLETED && enoughScans()) {
                if (!restIsWhole()) {
                    return false;
                }
                break;
            }
        }
        jpeg_start_output(&cinfo_, cinfo_.input_scan_number);
        if (!readScanlines(out, stride)) {
            return false;
        }
        jpeg_finish_output(&cinfo_);
        return !jpeg_.trap().truncated;
    }

    jpeg_decompress_struct& cinfo() { return cinfo_; }

    // Why the last phase failed, as `operation`'s error.
    Error failure(const char* operation)
    {
        if (refusal_) {
            return Error::fromMessage(operation, refusal_);
        }
        if (std::string words = jpeg_.failureMessage(); !words.empty()) {
            return Error::fromMessage(operation, std::move(words));
        }
        // Data that runs out makes libjpeg warn and pad, or suspend; neither is an error of its own.
        return Error::fromMessage(operation, "the data ends before the image does");
    }

    static void onProgress(j_common_ptr cinfo)
    {
        if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
            static_cast<Decompressor*>(cinfo->client_data)->refusal_ = "the file has more than 500 scans";
            JPEGErrorTrap::onError(cinfo);
        }
    }

private:
    // Output rows from the current position to the end, four at a time (inside the caller's phase).
    bool readScanlines(std::uint8_t* out, std::size_t stride)
    {
        while (cinfo_.output_scanline < cinfo_.output_height) {
            JSAMPROW rows[4];
            JDIMENSION n = 0;
            for (; n < 4 && cinfo_.output_scanline + n < cinfo_.output_height; ++n) {
                rows[n] = out + (cinfo_.output_scanline + n) * stride;
            }
            if (jpeg_read_scanlines(&cinfo_, rows, n) == 0) {
                return false;
            }
        }
        return true;
    }

    // Whether the scans read so far hold, for every component, the coefficients in the top-left
    // n x n corner of each block, n being the size of that component's scaled inverse DCT (what
    // it is mostly made of): the
    // DC term to within one bit of its full precision, the others to within two. The bits left out
    // change a pixel by well under one level once the result is shrunk to its target size.
    bool enoughScans() const
    {
        // Zig-zag position of each coefficient, in natural (row-major) order, for the top-left 4x4.
        static constexpr int kZigzag[4][4] = {{0, 1, 5, 6}, {2, 4, 7, 13}, {3, 8, 12, 17}, {9, 11, 18, 24}};
        for (int c = 0; c < cinfo_.num_components; ++c) {
            // Subsampled colour planes are decoded at a larger scale than the output's, so they
            // need more of their coefficients.
            const int size = cinfo_.comp_info[c].DCT_scaled_size;
            const unsigned n = static_cast<unsigned>(std::clamp(size, 1, 4));
            for (unsigned row = 0; row < n; ++row) {
                for (unsigned col = 0; col < n; ++col) {
                    const int k = kZigzag[row][col];
                    const int bits = cinfo_.coef_bits[c][k];
                    if (bits < 0 || bits > (k == 0 ? kDCBitsShort : kACBitsShort)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // Walks the bytes not yet read, marker by marker (entropy-coded data is skipped over: a 0xFF
    // in it is always followed by 0x00 or a restart marker), up to the end-of-image marker.
    // False when the data ends first or holds more scans than a decode accepts.
    bool restIsWhole() const
    {
        const std::uint8_t* p = cinfo_.src->next_input_byte;
        const std::uint8_t* end = p + cinfo_.src->bytes_in_buffer;
        int scans = cinfo_.input_scan_number;
        if (cinfo_.unread_marker == 0xD9) {
            return true; // the entropy decoder has already met the end marker
        }
        while (p < end) {
            const auto* ff = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)));
            if (!ff || end - ff < 2) {
                return false;
            }
            const std::uint8_t marker = ff[1];
            if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                p = ff + (marker == 0xFF ? 1 : 2);
                continue;
            }
            if (marker == 0xD9) {
                return true;
            }
            if (marker == 0xDA && ++scans > kMaxScans) {
                return false;
            }
            if (end - ff < 4) {
                return false;
            }
            const std::size_t length = (std::size_t{ff[2]} << 8) | ff[3];
            if (length < 2 || static_cast<std::size_t>(end - ff) < 2 + length) {
                return false;
            }
            p = ff + 2 + length;
        }
        return false;
    }

    jpeg_progress_mgr progress_{};
    bool buffered_ = false;
    const char* refusal_ = nullptr; // a limit of ours that the data broke
    void (*realizeOthers_)(j_common_ptr) = nullptr;
    PooledBlockArray* blockArrays_ = nullptr; // in libjpeg's image pool
    DecodeBufferPool::Lease blocks_;          // given back after the decompressor is destroyed (below)
    JPEGDecompression jpeg_;                  // declared after blocks_, so destroyed before it
    jpeg_decompress_struct& cinfo_ = jpeg_.cinfo();
};

} // namespace

Result<JPEGDecoder::Header> JPEGDecoder::readHeader(std::span<const std::uint8_t> jpeg)
{
    constexpr const char* kOperation = "reading the JPEG header";
    Decompressor d;
    if (!d.start(jpeg.data(), jpeg.size(), 0)) {
        return d.failure(kOperation);
    }
    const auto& c = d.cinfo();
    if (c.image_width == 0 || c.image_height == 0) {
        return Error::fromMessage(kOperation, "the image has no pixels");
    }
    Header header;
    header.width = c.image_width;
    header.height = c.image_height;
    header.directlyDecodable =
        c.jpeg_color_space == JCS_GRAYSCALE || c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB;
    return header;
}

Result<void> JPEGDecoder::verify(std::span<const std::uint8_t> jpeg)
{
    constexpr const char* kOperation = "checking the JPEG data";
    Decompressor d;
    if (!d.startCheck(jpeg.data(), jpeg.size())) {
        return d.failure(kOperation);
    }
    std::vector<std::uint8_t> row(d.rowBytes());
    if (!d.readThrough(row.data())) {
        return d.failure(kOperation);
    }
    return Result<void>::success();
}

unsigned JPEGDecoder::scaleFor(std::size_t width, std::size_t height, std::size_t limit)
{
    const std::size_t larger = width > height ? width : height;
    for (unsigned num = 1; num < 8; ++num) {
        if ((larger * num + 7) / 8 >= limit) {
            return num;
        }
    }
    return 8;
}

Result<JPEGDecoder::Decoded> JPEGDecoder::decode(std::span<const std::uint8_t> jpeg, unsigned scaleEighths, Scans scans)
{
    return decodeAt(jpeg, scaleEighths, scans == Scans::asNeeded, false, "decoding the JPEG data");
}

Result<JPEGDecoder::Decoded> JPEGDecoder::decodeVerified(std::span<const std::uint8_t> jpeg, unsigned scaleEighths)
{
    return decodeAt(jpeg, scaleEighths, false, true, "checking the JPEG data");
}

Result<JPEGDecoder::Decoded> JPEGDecoder::decodeAt(std::span<const std::uint8_t> jpeg, unsigned scaleEighths,
                                                   bool earlyScans, bool verified, const char* operation)
{
    if (scaleEighths < 1 || scaleEighths > 8) {
        return Error::fromMessage(operation, "the scale is not between 1/8 and 8/8");
    }
    Decompressor d;
    if (!d.start(jpeg.data(), jpeg.size(), scaleEighths, earlyScans, verified)) {
        return d.failure(operation);
    }
    Decoded out;
    out.width = d.cinfo().output_width;
    out.height = d.cinfo().output_height;
    out.stride = out.width * 4;
    if (out.width == 0 || out.height == 0) {
        return Error::fromMessage(operation, "the image has no pixels");
    }
    out.buffer = DecodeBufferPool::shared().acquire(out.stride * out.height);
    if (!out.buffer) {
        return Error::fromErrno(ENOMEM, operation);
    }
    const bool read =
        d.buffered() ? d.readEarlyScans(out.buffer.data(), out.stride) : d.readInto(out.buffer.data(), out.stride);
    if (!read) {
        return d.failure(operation);
    }
    return out;
}
