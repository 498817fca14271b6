#pragma once

#include "Foundation/Result.hpp"

#include <cstddef>
#include <string>

// Benchmark support: fills a new library straight through the store, and reads it back the plain way.
class SyntheticLibrary {
public:
    // Creates the library in `path` (which must not hold one) with `assets` assets (no original files)
    // spread evenly over `albums` albums, in one transaction.
    static vistello::Result<void> write(const std::string& path, std::size_t assets, std::size_t albums);
    // The peer of a full fetch: plain SELECTs of every collection's identifiers and each collection's
    // asset identifiers. Returns the number of identifiers read (0 when the library cannot be read).
    static std::size_t selectAllIdentifiers(const std::string& path);
    // The peer of one asset fetch: a plain SELECT of every asset identifier in creation order (0 when the
    // library cannot be read).
    static std::size_t selectAssetIdentifiers(const std::string& path);
};
