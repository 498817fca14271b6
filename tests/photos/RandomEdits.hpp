#pragma once

#include "Photos/Photos.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// The random edits of the random change tests: what they may add, and the identifiers they know of.
struct RandomEdits {
    std::function<std::size_t(std::size_t)> pick; // a uniform draw from [0, n)
    std::vector<std::string> pictures;            // files an add may take
    std::vector<std::string> titles;              // titles a new or renamed album may take
    std::vector<std::string> assets;              // identifiers in the library, kept up to date
    std::vector<std::string> albums;

    // One edit: add, remove, favourite, create, rename or delete an album, put one to three assets in or out
    // of an album, or set subtypes. Appends its name to `log`.
    void makeOne(PHChangeRequest& r, std::ostream& log)
    {
        switch (pick(9)) {
        case 0:
            if (auto added = r.addAsset(pictures[pick(pictures.size())])) {
                log << "add ";
                if (!added->alreadyInLibrary) {
                    assets.push_back(added->localIdentifier);
                }
            }
            break;
        case 1:
            if (!assets.empty()) {
                auto k = pick(assets.size());
                r.deleteAsset(assets[k]);
                assets.erase(assets.begin() + static_cast<std::ptrdiff_t>(k));
                log << "rm ";
            }
            break;
        case 2:
            if (!assets.empty()) {
                r.setFavorite(assets[pick(assets.size())], pick(2) == 0);
                log << "fav ";
            }
            break;
        case 3:
            if (auto id = r.createAlbum(titles[pick(titles.size())])) {
                albums.push_back(*id);
                log << "create ";
            }
            break;
        case 4:
            if (!albums.empty()) {
                r.renameAlbum(albums[pick(albums.size())], titles[pick(titles.size())]);
                log << "rename ";
            }
            break;
        case 5:
            if (!albums.empty() && pick(3) == 0) {
                auto k = pick(albums.size());
                r.deleteAlbum(albums[k]);
                albums.erase(albums.begin() + static_cast<std::ptrdiff_t>(k));
                log << "delete ";
            }
            break;
        case 6:
            if (!albums.empty() && !assets.empty()) {
                std::vector<std::string> some;
                for (std::size_t n = 1 + pick(3); n > 0; --n) {
                    some.push_back(assets[pick(assets.size())]);
                }
                std::sort(some.begin(), some.end());
                some.erase(std::unique(some.begin(), some.end()), some.end());
                if (pick(3) == 0) {
                    r.removeAssetsFromAlbum(albums[pick(albums.size())], some);
                    log << "out ";
                } else {
                    r.addAssetsToAlbum(albums[pick(albums.size())], some);
                    log << "in ";
                }
            }
            break;
        default:
            if (!assets.empty()) {
                auto flags = static_cast<PHAssetMediaSubtype>(pick(2) ? 0 : (1u << pick(3)));
                r.setSubtypes(assets[pick(assets.size())], flags);
                log << "subtypes ";
            }
            break;
        }
    }
};
