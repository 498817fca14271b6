#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Asset.hpp"

#include <string>
#include <vector>

namespace Fotavia {

// An album the host builds from plain data. A value; all fields settable.
struct FOTAVIA_EXPORT AlbumData {
    AlbumData(std::string identifier, std::string albumTitle, std::vector<Asset> albumAssets)
        : localIdentifier(std::move(identifier)), title(std::move(albumTitle)), assets(std::move(albumAssets))
    {
    }

    std::string localIdentifier;
    std::string title;
    std::vector<Asset> assets;

    bool operator==(const AlbumData&) const = default;
};

} // namespace Fotavia
