#pragma once

#include "Foundation/ChunkedList.hpp"
#include "Foundation/Hasher.hpp"
#include "Foundation/IndexSet.hpp"
#include "Foundation/NSObject.hpp"
#include "Photos/PHFetchQuery.hpp"
#include "Photos/PhotosTypes.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class PHAsset;

// An immutable, ordered list of assets (T = PHAsset) or collections (T = PHAssetCollection), as of one
// library version. Positions start at 0. The list is shared with the library snapshot it came from, so
// a fetch copies nothing; it is kept in chunks that the lists of later versions share where they are equal.
// A store's fetch result of assets knows its count at once and reads its objects from its version when
// they are first looked at (a subclass: every method here may be answered without the whole list).
//
// Equality: the same object, or two results of the same library (libraryToken) and the same library
// version that hold the same identifiers in the same order. A double built with the default
// constructor (no token) is equal only to itself. Equal results hash alike (version and count).
//
// Out-of-range positions: objectAtIndex answers null; objectsAtIndexes skips them.
template <class T> class PHFetchResult : public NSObject {
public:
    using Objects = vistello::ChunkedList<std::shared_ptr<T>>;

    PHFetchResult() : objects_(std::make_shared<const Objects>()) {}
    PHFetchResult(std::shared_ptr<const Objects> objects, std::uint64_t libraryToken, std::uint64_t libraryVersion,
                  PHFetchQuery query)
        : objects_(objects ? std::move(objects) : std::make_shared<const Objects>()), libraryToken_(libraryToken),
          libraryVersion_(libraryVersion), query_(std::move(query))
    {
    }

    virtual std::int64_t count() const { return static_cast<std::int64_t>(objects()->size()); }
    virtual std::shared_ptr<T> firstObject() const
    {
        const auto list = objects();
        return list->empty() ? nullptr : list->front();
    }
    virtual std::shared_ptr<T> lastObject() const
    {
        const auto list = objects();
        return list->empty() ? nullptr : list->back();
    }
    virtual std::shared_ptr<T> objectAtIndex(std::int64_t index) const
    {
        const auto list = objects();
        if (index < 0 || static_cast<std::uint64_t>(index) >= list->size()) {
            return nullptr;
        }
        return (*list)[static_cast<std::size_t>(index)];
    }
    virtual std::vector<std::shared_ptr<T>> objectsAtIndexes(const vistello::IndexSet& indexes) const
    {
        const auto list = objects();
        std::vector<std::shared_ptr<T>> out;
        out.reserve(indexes.count());
        for (std::size_t i : indexes) {
            if (i >= list->size()) {
                break;
            }
            out.push_back((*list)[i]);
        }
        return out;
    }
    virtual bool containsObject(const std::shared_ptr<T>& object) const { return indexOfObject(object) >= 0; }
    // Position of an equal object, or -1.
    virtual std::int64_t indexOfObject(const std::shared_ptr<T>& object) const
    {
        if (!object) {
            return -1;
        }
        std::int64_t index = 0;
        for (const auto& candidate : *objects()) {
            if (candidate->isEqual(object.get())) {
                return index;
            }
            ++index;
        }
        return -1;
    }
    // Number of assets of the media type; 0 for collections.
    virtual std::int64_t countOfAssetsWithMediaType(PHAssetMediaType type) const
    {
        if constexpr (std::is_same_v<T, PHAsset>) {
            std::int64_t n = 0;
            for (const auto& asset : *objects()) {
                if (asset->mediaType() == type) {
                    ++n;
                }
            }
            return n;
        } else {
            (void)type;
            return 0;
        }
    }
    // Calls the block with each object and its position, in order, until it sets `stop`.
    virtual void enumerateObjectsUsingBlock(
        const std::function<void(const std::shared_ptr<T>& object, std::int64_t index, bool& stop)>& block) const
    {
        bool stop = false;
        std::int64_t index = 0;
        const auto list = objects();
        for (auto it = list->begin(); it != list->end() && !stop; ++it) {
            block(*it, index++, stop);
        }
    }

    // Store bookkeeping: which library and version produced it, and the fetch that did.
    std::uint64_t libraryToken() const { return libraryToken_; }
    std::uint64_t libraryVersion() const { return libraryVersion_; }
    const PHFetchQuery& query() const { return query_; }
    // The whole list (for a store's lazy result, read from its version now if it was not yet; empty when
    // that read fails).
    virtual std::shared_ptr<const Objects> objects() const { return objects_; }

    // Two results of the same store fetch at the same version hold the same list whatever they read so far.
    bool isEqual(const NSObject* other) const override
    {
        if (other == this) {
            return true;
        }
        auto* that = dynamic_cast<const PHFetchResult<T>*>(other);
        if (!that || libraryToken_ == 0 || that->libraryToken_ != libraryToken_ ||
            that->libraryVersion_ != libraryVersion_) {
            return false;
        }
        if (query_.kind != PHFetchQuery::Kind::none && that->query_ == query_) {
            return true;
        }
        if (that->count() != count()) {
            return false;
        }
        const auto mine = objects();
        const auto theirs = that->objects();
        if (mine == theirs) {
            return true;
        }
        return mine->size() == theirs->size() &&
               std::equal(mine->begin(), mine->end(), theirs->begin(),
                          [](const auto& a, const auto& b) { return a->isEqual(b.get()); });
    }
    std::size_t hash() const override
    {
        if (libraryToken_ == 0) {
            return NSObject::hash();
        }
        vistello::Hasher h;
        h.combineWord(libraryToken_);
        h.combineWord(libraryVersion_);
        h.combineWord(static_cast<std::uint64_t>(count()));
        return h.finalize();
    }
    std::string className() const override { return "PHFetchResult"; }

private:
    std::shared_ptr<const Objects> objects_;
    std::uint64_t libraryToken_ = 0;
    std::uint64_t libraryVersion_ = 0;
    PHFetchQuery query_;
};
