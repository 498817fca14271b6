#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/AssetData.hpp"
#include "Foundation/Hasher.hpp"
#include "Photos/PHAsset.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace Fotavia {

// One picture or video: an item of the photo library, or a file the host describes with AssetData.
// Every property of a library asset is read from the platform object when asked; nothing is cached.
class FOTAVIA_EXPORT Asset {
public:
    // The two origins, in this order.
    struct photokit {
        std::shared_ptr<PHAsset> asset; // never null
        bool operator==(const photokit& that) const { return asset->isEqual(that.asset.get()); }
    };
    struct other {
        AssetData data;
        bool operator==(const other&) const = default;
    };
    using Source = std::variant<photokit, other>;

    // Stops the program when `asset` is null: a library asset always has its platform object.
    explicit Asset(std::shared_ptr<PHAsset> asset);
    explicit Asset(AssetData data);

    const Source& source() const { return source_; }
    std::string localIdentifier() const;
    PHAssetMediaType mediaType() const;
    CGSize size() const;
    double duration() const;
    std::optional<NSDate> creationDate() const;
    std::optional<NSDate> modificationDate() const;
    std::shared_ptr<PHAsset> phasset() const;

    // Equal sources; a library asset never equals a described one.
    bool operator==(const Asset& that) const { return source_ == that.source_; }
    // The identifier alone.
    void hashInto(vistello::Hasher& hasher) const { hasher.combine(localIdentifier()); }
    std::size_t hashValue() const { return vistello::hashValueOf(*this); }

private:
    Source source_;
};

} // namespace Fotavia

template <> struct std::hash<Fotavia::Asset> {
    std::size_t operator()(const Fotavia::Asset& asset) const { return asset.hashValue(); }
};
