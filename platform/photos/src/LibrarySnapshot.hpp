#pragma once

#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHFetchQuery.hpp"
#include "Photos/PHFetchResult.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class SqliteDatabase;

// Everything fetches need from one library version, read from the store once and then shared by every
// fetch of that version. Immutable apart from its fetch caches (guarded).
class LibrarySnapshot {
public:
    using Assets = PHFetchResult<PHAsset>::Objects;
    using Collections = PHFetchResult<PHAssetCollection>::Objects;

    // Reads the version from `db` (inside one read transaction). Asset and collection objects whose
    // record did not change are taken over from `previous`, so they stay the same objects; so are member
    // lists that hold exactly the same objects.
    static std::shared_ptr<const LibrarySnapshot> load(SqliteDatabase& db, std::uint64_t token, std::uint64_t version,
                                                       const LibrarySnapshot* previous);

    std::uint64_t token() const { return token_; }
    std::uint64_t version() const { return version_; }

    std::shared_ptr<const Collections> collections(const PHFetchQuery& query) const;
    std::shared_ptr<const Assets> assets(const PHFetchQuery& query) const;
    std::size_t assetCount() const { return allAssets_->size(); }

    template <class T>
    std::shared_ptr<PHFetchResult<T>> fetch(const PHFetchQuery& query) const
    {
        if constexpr (std::is_same_v<T, PHAsset>) {
            return std::make_shared<PHFetchResult<PHAsset>>(assets(query), token_, version_, query);
        } else {
            return std::make_shared<PHFetchResult<PHAssetCollection>>(collections(query), token_, version_, query);
        }
    }

    // The smart-album subtypes, in the order the library lists them.
    static const std::vector<PHAssetCollectionSubtype>& smartSubtypes();
    static bool smartAlbumContains(PHAssetCollectionSubtype subtype, const PHAsset& asset);
    static std::string smartAlbumIdentifier(PHAssetCollectionSubtype subtype);

private:
    struct Collection {
        std::shared_ptr<PHAssetCollection> collection;
        std::shared_ptr<const Assets> members;
    };

    std::uint64_t token_ = 0;
    std::uint64_t version_ = 0;
    std::shared_ptr<const Assets> allAssets_ = std::make_shared<const Assets>();
    std::unordered_map<std::int64_t, std::shared_ptr<PHAsset>> assetsByRow_;
    std::vector<Collection> smart_;
    std::vector<Collection> user_;
    std::unordered_map<std::string, const Collection*> byIdentifier_;

    mutable std::mutex cacheMutex_;
    mutable std::vector<std::pair<PHFetchQuery, std::shared_ptr<const Collections>>> collectionCache_;
};
