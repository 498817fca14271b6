#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Asset.hpp"

#include <string>
#include <vector>

namespace Fotavia {

// An album the host builds from plain data. A value; all fields settable.
struct FOTAVIA_EXPORT AlbumData {
    AlbumData(std::string localIdentifier, std::string title, std::vector<Asset> assets)
        : localIdentifier(std::move(localIdentifier)), title(std::move(title)), assets(std::move(assets))
    {
    }

    std::string localIdentifier;
    std::string title;
    std::vector<Asset> assets;

    bool operator==(const AlbumData&) const = default;
};

} // namespace Fotavia
