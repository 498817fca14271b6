#pragma once

#include "Foundation/Result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// Benchmark support: fills a new library straight through the store, and reads it back the plain way.
class SyntheticLibrary {
public:
    // What the assets' originals are.
    enum class Originals {
        // Paths that name no file: the library's lists only (a seventh of the assets are videos).
        none,
        // kPictures small camera-like JPEGs, written once under the library's originals folder; asset i is
        // a picture whose original is picture i % kPictures, and the thumbnail store holds, for every asset,
        // the thumbnail of its picture that a grid cell of kCellPixels reads (made once per picture by the
        // store's own code; `add` would also keep a smaller one, which a grid never reads: left out, as it
        // would double the file). Assets share their original files, so purging one of them takes the file
        // from the others too: a library for reading, not for editing originals.
        pictures,
    };
    static constexpr std::size_t kPictures = 8;
    // The square a grid cell asks for, in pixels (128 points at 1x).
    static constexpr std::size_t kCellPixels = 256;
    // Camera-like 4:3, just larger than a filled cell needs (342 pixels on the larger side), so that the
    // thumbnail kept is the whole picture at its own size, and a full-window picture decodes in a few
    // milliseconds.
    static constexpr std::size_t kPictureWidth = 384;
    static constexpr std::size_t kPictureHeight = 288;
    // Picture k's main colour (0xAARRGGBB): its centre and most of its area.
    static std::uint32_t pictureColour(std::size_t k);

    // Creates the library in `path` (which must not hold one) with `assets` assets spread evenly over
    // `albums` albums, in one transaction (and the thumbnails in one more).
    static vistello::Result<void> write(const std::string& path, std::size_t assets, std::size_t albums,
                                        Originals originals = Originals::none);
    // The peer of a full fetch: plain SELECTs of every collection's identifiers and each collection's
    // asset identifiers. Returns the number of identifiers read (0 when the library cannot be read).
    static std::size_t selectAllIdentifiers(const std::string& path);
    // The peer of one asset fetch: a plain SELECT of every asset identifier in creation order (0 when the
    // library cannot be read).
    static std::size_t selectAssetIdentifiers(const std::string& path);
};
