#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What image I/O reads of a HEIF file's boxes itself, because libheif (1.15) applies an item's
// rotation and mirroring on decode without saying which they were. Every size and offset is checked
// against the data, so any bytes are safe to read.
struct HeifBoxes {
    struct Transforms {
        bool any = false;    // the item has a rotation or mirroring property
        int orientation = 1; // what they do together, as the EXIF orientation value (1 to 8)
    };

    // Whether `file` starts with a file type box naming a HEIF or AVIF brand.
    static bool isHEIF(std::span<const std::uint8_t> file);

    // The primary item's number ('pitm'); none when the file names none.
    static std::optional<std::uint32_t> primaryItem(std::span<const std::uint8_t> file);

    // The rotation ('irot') and mirroring ('imir') properties of item `itemId`, composed in the order
    // the file associates them (the order they apply in).
    static Transforms transforms(std::span<const std::uint8_t> file, std::uint32_t itemId);

    // The type of item `itemId` ("hvc1", "av01", "grid", ...); for a grid or overlay, that of its
    // first tile. None when the file does not say.
    static std::optional<std::string> codedType(std::span<const std::uint8_t> file, std::uint32_t itemId);
};
