#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/AlbumData.hpp"
#include "Fotavia/Models/Asset.hpp"
#include "Foundation/Hasher.hpp"
#include "Foundation/IndexSet.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHChange.hpp"
#include "Photos/PHFetchResult.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Fotavia {

class ModelAccess;

// An ordered collection of assets with an identifier and a title: a library collection with the fetch
// result of its contents, or an album the host built from AlbumData. A value; platform objects inside are
// shared and immutable. Albums rebuilt by change processing remember the change that produced them.
class FOTAVIA_EXPORT Album {
public:
    // The contents of an album: a window on the library's fetch result (nothing is copied out of it), or
    // a list of assets.
    class FOTAVIA_EXPORT Assets {
    public:
        explicit Assets(std::shared_ptr<PHFetchResult<PHAsset>> fetchResult);
        explicit Assets(std::vector<Asset> assets);

        std::int64_t count() const;
        bool isEmpty() const;
        std::optional<Asset> first() const;
        std::optional<Asset> last() const;
        // Requires 0 <= position < count; any other position stops the program with a message.
        Asset operator[](std::int64_t position) const;
        // The element, or nothing when the position is outside 0 ..< count.
        std::optional<Asset> safe(std::int64_t position) const;
        bool contains(const Asset& asset) const;
        std::int64_t countOfAssets(PHAssetMediaType mediaType) const;
        // The elements at the positions of the set, in order; positions at or beyond count select nothing.
        std::vector<Asset> assets(const vistello::IndexSet& indexes) const;

        bool operator==(const Assets& that) const { return source_ == that.source_; }

    private:
        friend class Album;
        struct photokit {
            std::shared_ptr<PHFetchResult<PHAsset>> fetchResult;
            bool operator==(const photokit& that) const { return fetchResult->isEqual(that.fetchResult.get()); }
        };
        struct other {
            std::vector<Asset> assets;
            bool operator==(const other&) const = default;
        };
        using Source = std::variant<photokit, other>;

        Source source_;
    };

    // What changed between an earlier version of an album and this one: insertions are positions in
    // this album, removals positions in the earlier one.
    struct ContentChangeDetails {
        vistello::IndexSet insertedIndexes;
        vistello::IndexSet removedIndexes;
        bool operator==(const ContentChangeDetails&) const = default;
    };

    // Stops the program when either object is null: a library album always has both.
    Album(std::shared_ptr<PHAssetCollection> collection, std::shared_ptr<PHFetchResult<PHAsset>> fetchResult);
    explicit Album(AlbumData data);

    std::string localIdentifier() const;
    std::optional<std::string> localizedTitle() const;
    const Assets& assets() const { return assets_; }
    bool isEmpty() const { return assets_.isEmpty(); }
    std::int64_t assetCount() const { return assets_.count(); }
    std::shared_ptr<PHAssetCollection> phAssetCollection() const;
    std::shared_ptr<PHFetchResult<PHAsset>> fetchResult() const;
    const std::shared_ptr<PHChange>& lastPHChange() const { return lastPHChange_; }

    // Inserted and removed positions since `previous`, when this album was produced by a change that
    // the library describes incrementally for `previous`'s contents; nothing otherwise.
    std::optional<ContentChangeDetails> contentChangeDetails(const Album& previous) const;

    // Source (collection first, then fetch result; or the AlbumData), contents, then the change.
    bool operator==(const Album& other) const;
    // The identifier alone.
    void hashInto(vistello::Hasher& hasher) const { hasher.combine(localIdentifier()); }
    std::size_t hashValue() const { return vistello::hashValueOf(*this); }

private:
    friend class ModelAccess;
    struct photokit {
        std::shared_ptr<PHAssetCollection> collection;
        std::shared_ptr<PHFetchResult<PHAsset>> fetchResult;
        bool operator==(const photokit& that) const
        {
            return collection->isEqual(that.collection.get()) && fetchResult->isEqual(that.fetchResult.get());
        }
    };
    struct other {
        AlbumData data;
        bool operator==(const other&) const = default;
    };
    using Source = std::variant<photokit, other>;

    // Built by change processing: as the library constructor, stamped with the change.
    Album(std::shared_ptr<PHAssetCollection> collection, std::shared_ptr<PHFetchResult<PHAsset>> fetchResult,
          std::shared_ptr<PHChange> lastPHChange);

    Source source_;
    Assets assets_;
    std::shared_ptr<PHChange> lastPHChange_;
};

} // namespace Fotavia

template <> struct std::hash<Fotavia::Album> {
    std::size_t operator()(const Fotavia::Album& album) const { return album.hashValue(); }
};
