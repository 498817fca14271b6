/*
 * Walks the nested boxes of a HEIF file held in memory and answers questions about single items.
 * The lookups after the brand check go through metaBox to the 'meta' box and search its children
 * for the table they need. Boxes are views into the caller's bytes, so nothing is copied and the
 * bytes must stay alive during a call. A missing or cut-off box gives an empty span or no value
 * instead of an error. Rotations and mirrorings are multiplied up as small matrices and then
 * matched to an EXIF orientation value.
 */
#include "HeifBoxes.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace {

// A box inside `data`: its type and its payload (after the header, before the next box).
struct Box {
    // Four characters without a terminating zero, so compare them with is() and not as a C string.
    std::array<char, 4> type{};
    std::span<const std::uint8_t> payload;
    bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// Reads a big-endian number of up to 8 bytes. The caller must have checked that at + width lies
// inside the data.
std::uint64_t be(std::span<const std::uint8_t> data, std::size_t at, std::size_t width)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v = (v << 8) | data[at + i];
    }
    return v;
}

// The boxes one after another in `data`, stopping at the first that does not fit.
std::vector<Box> children(std::span<const std::uint8_t> data)
{
    std::vector<Box> boxes;
    std::size_t at = 0;
    // `at` never passes the end, so the subtraction cannot wrap. The cap of 4096 boxes bounds the
    // work and memory spent on a file made of tiny boxes.
    while (data.size() - at >= 8 && boxes.size() < 4096) {
        std::uint64_t size = be(data, at, 4);
        std::size_t header = 8;
        // A size of 1 means the real size follows the type as a 64-bit number, which makes the
        // header 16 bytes long.
        if (size == 1) {
            if (data.size() - at < 16) {
                break;
            }
            size = be(data, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = data.size() - at; // to the end
        }
        // A size below the header would wrap the payload length and, at 0, stop the walk from
        // advancing.
        if (size < header || size > data.size() - at) {
            break;
        }
        Box box;
        std::memcpy(box.type.data(), data.data() + at + 4, 4);
        box.payload = data.subspan(at + header, static_cast<std::size_t>(size) - header);
        boxes.push_back(box);
        at += static_cast<std::size_t>(size);
    }
    return boxes;
}

// Gives the first match. Its payload points into `data`, so it stays valid after the temporary
// vector is gone.
std::optional<Box> child(std::span<const std::uint8_t> data, const char* type)
{
    for (const Box& box : children(data)) {
        if (box.is(type)) {
            return box;
        }
    }
    return std::nullopt;
}

// The payload of a full box past its version and flags.
std::span<const std::uint8_t> fullPayload(const Box& box)
{
    return box.payload.size() >= 4 ? box.payload.subspan(4) : std::span<const std::uint8_t>{};
}

// A file without 'meta' gives an empty span, in which later searches simply find nothing.
std::span<const std::uint8_t> metaBox(std::span<const std::uint8_t> file)
{
    auto meta = child(file, "meta");
    return meta ? fullPayload(*meta) : std::span<const std::uint8_t>{};
}

// EXIF orientation values as the matrices that take a stored pixel's offset from the centre (x right,
// y down) to its place in the upright picture.
struct Matrix {
    int a, b, c, d; // x' = a x + b y, y' = c x + d y
    // Computes next times this, so the order counts: a quarter turn anticlockwise then left-right
    // gives {0, -1, -1, 0}, orientation 7, while left-right first gives {0, 1, 1, 0}, orientation
    // 5.
    Matrix then(const Matrix& next) const
    {
        return {next.a * a + next.b * c, next.a * b + next.b * d, next.c * a + next.d * c, next.c * b + next.d * d};
    }
    bool operator==(const Matrix&) const = default;
};

// Entry i belongs to EXIF value i + 1, so the order of this table must not change.
constexpr Matrix kOrientations[8] = {
    {1, 0, 0, 1}, {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},
    {0, 1, 1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0}, {0, 1, -1, 0},
};
constexpr Matrix kQuarterTurnAnticlockwise = {0, 1, -1, 0};
constexpr Matrix kLeftRight = {-1, 0, 0, 1};
constexpr Matrix kTopBottom = {1, 0, 0, -1};

} // namespace

bool HeifBoxes::isHEIF(std::span<const std::uint8_t> file)
{
    if (file.size() < 16 || std::memcmp(file.data() + 4, "ftyp", 4) != 0) {
        return false;
    }
    // The special sizes 0 and 1 are below 16 and so are refused here.
    const std::size_t size = static_cast<std::size_t>(be(file, 0, 4));
    if (size < 16 || size > file.size()) {
        return false;
    }
    static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                              "mif1", "msf1", "avif", "avis", "miaf"};
    // The major brand, then the compatible ones (after the minor version).
    for (std::size_t at = 8; at + 4 <= size; at += at == 8 ? 8 : 4) {
        for (const char* brand : kBrands) {
            if (std::memcmp(file.data() + at, brand, 4) == 0) {
                return true;
            }
        }
    }
    return false;
}

std::optional<std::uint32_t> HeifBoxes::primaryItem(std::span<const std::uint8_t> file)
{
    auto pitm = child(metaBox(file), "pitm");
    if (!pitm || pitm->payload.size() < 6) {
        return std::nullopt;
    }
    // Version 0 stores a 16-bit number, later ones 32 bits. The length is checked again because 6
    // bytes are enough only for the short form.
    const std::size_t width = pitm->payload[0] == 0 ? 2 : 4;
    if (pitm->payload.size() < 4 + width) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(be(pitm->payload, 4, width));
}

HeifBoxes::Transforms HeifBoxes::transforms(std::span<const std::uint8_t> file, std::uint32_t itemId)
{
    Transforms result;
    auto iprp = child(metaBox(file), "iprp");
    if (!iprp) {
        return result;
    }
    const std::vector<Box> boxes = children(iprp->payload);
    // Collected before any 'ipma' is read, because the associations name properties by their
    // position in 'ipco'.
    std::vector<Box> properties;
    for (const Box& box : boxes) {
        if (box.is("ipco")) {
            properties = children(box.payload);
            break;
        }
    }
    Matrix m = kOrientations[0];
    for (const Box& box : boxes) {
        if (!box.is("ipma") || box.payload.size() < 8) {
            continue;
        }
        const auto data = box.payload;
        const unsigned version = data[0];
        // The lowest flag bit selects two-byte associations in place of one-byte ones.
        const bool wideIndex = (data[3] & 1) != 0;
        const std::uint64_t entries = be(data, 4, 4);
        std::size_t at = 8;
        // The entry count comes from the file, but the length checks end the loop once the data
        // runs out.
        for (std::uint64_t e = 0; e < entries; ++e) {
            const std::size_t idWidth = version < 1 ? 2 : 4;
            if (data.size() - at < idWidth + 1) {
                return result;
            }
            const std::uint64_t id = be(data, at, idWidth);
            const std::size_t count = data[at + idWidth];
            at += idWidth + 1;
            const std::size_t entryWidth = wideIndex ? 2 : 1;
            if (data.size() - at < count * entryWidth) {
                return result;
            }
            if (id == itemId) {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint64_t raw = be(data, at + i * entryWidth, entryWidth);
                    // The top bit marks a property as essential and is masked off; 0x83 in the
                    // narrow form means index 3, which is properties[2].
                    const std::size_t index = static_cast<std::size_t>(raw & (wideIndex ? 0x7FFF : 0x7F));
                    // Indices start at 1 and 0 stands for no property. Empty payloads are skipped
                    // because the first byte is read below.
                    if (index == 0 || index > properties.size() || properties[index - 1].payload.empty()) {
                        continue;
                    }
                    const Box& property = properties[index - 1];
                    if (property.is("irot")) {
                        // The low two bits count quarter turns, 0 to 3. Three anticlockwise turns
                        // give {0, -1, 1, 0}, which is orientation 6.
                        for (unsigned turn = 0; turn < (property.payload[0] & 3u); ++turn) {
                            m = m.then(kQuarterTurnAnticlockwise);
                        }
                        // Set even for zero turns: it records that the property is present, not
                        // that it moves pixels.
                        result.any = true;
                    } else if (property.is("imir")) {
                        // As libheif (1.15) reads the axis when it decodes: 1 exchanges left and right.
                        m = m.then((property.payload[0] & 1u) != 0 ? kLeftRight : kTopBottom);
                        result.any = true;
                    }
                }
            }
            at += count * entryWidth;
        }
    }
    // Turns and mirrorings combine only into the eight matrices of the table, so one entry
    // matches.
    for (int i = 0; i < 8; ++i) {
        if (kOrientations[i] == m) {
            result.orientation = i + 1;
        }
    }
    return result;
}

std::optional<std::string> HeifBoxes::codedType(std::span<const std::uint8_t> file, std::uint32_t itemId)
{
    const auto meta = metaBox(file);
    auto typeOf = [&](std::uint64_t id) -> std::optional<std::string> {
        auto iinf = child(meta, "iinf");
        if (!iinf || iinf->payload.size() < 4) {
            return std::nullopt;
        }
        // The entry count is skipped, not used: the walk over the children ends with the payload.
        const std::size_t countWidth = iinf->payload[0] == 0 ? 2 : 4;
        if (iinf->payload.size() < 4 + countWidth) {
            return std::nullopt;
        }
        for (const Box& infe : children(iinf->payload.subspan(4 + countWidth))) {
            const auto data = infe.payload;
            // Versions 2 and 3 carry the item type: id (16 or 32 bits), protection index, type.
            if (!infe.is("infe") || data.size() < 4 || data[0] < 2) {
                continue;
            }
            const std::size_t idWidth = data[0] == 2 ? 2 : 4;
            // Version and flags, the id, a 2-byte protection index and the 4-byte type must all be
            // there.
            if (data.size() < 4 + idWidth + 2 + 4) {
                continue;
            }
            if (be(data, 4, idWidth) == id) {
                return std::string(reinterpret_cast<const char*>(data.data() + 4 + idWidth + 2), 4);
            }
        }
        return std::nullopt;
    };
    auto type = typeOf(itemId);
    if (!type || (*type != "grid" && *type != "iovl")) {
        return type;
    }
    // A derived image: the type of the first image it is made from ('dimg' reference).
    auto iref = child(meta, "iref");
    if (!iref || iref->payload.size() < 4) {
        return std::nullopt;
    }
    const std::size_t idWidth = iref->payload[0] == 0 ? 2 : 4;
    for (const Box& reference : children(iref->payload.subspan(4))) {
        const auto data = reference.payload;
        // Room for the source id, the 2-byte reference count and the first target id, which are
        // read below.
        if (!reference.is("dimg") || data.size() < idWidth * 2 + 2) {
            continue;
        }
        if (be(data, 0, idWidth) == itemId && be(data, idWidth, 2) > 0) {
            auto tile = typeOf(be(data, idWidth + 2, idWidth));
            // Only one level is followed, so a grid that refers to itself or to another grid ends
            // in no answer and not in a loop.
            return tile && *tile != "grid" && *tile != "iovl" ? tile : std::nullopt;
        }
    }
    return std::nullopt;
}
