#pragma once

#include <cstdint>
#include <limits>

// The platform's value codes. Enumerations have a fixed 64-bit underlying type, so any integer the
// platform hands over (including values outside the named ones) is representable and compares by value.

enum class PHAccessLevel : std::int64_t {
    addOnly = 1,
    readWrite = 2,
};

enum class PHAuthorizationStatus : std::int64_t {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3,
    limited = 4,
};

enum class PHAssetMediaType : std::int64_t {
    unknown = 0,
    image = 1,
    video = 2,
    audio = 3,
};

// Bit flags. The photo flags and video flags keep the platform's values; selfPortrait is this stand-in's
// own flag (the platform derives that album from the camera used, which the store keeps as this bit).
enum class PHAssetMediaSubtype : std::uint64_t {
    none = 0,
    photoPanorama = 1u << 0,
    photoHDR = 1u << 1,
    photoScreenshot = 1u << 2,
    videoStreamed = 1u << 16,
    videoHighFrameRate = 1u << 17,
    videoTimelapse = 1u << 18,
    selfPortrait = 1u << 24,
};

constexpr PHAssetMediaSubtype operator|(PHAssetMediaSubtype a, PHAssetMediaSubtype b)
{
    return static_cast<PHAssetMediaSubtype>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
namespace vistello {
constexpr bool hasSubtype(PHAssetMediaSubtype set, PHAssetMediaSubtype flag)
{
    return (static_cast<std::uint64_t>(set) & static_cast<std::uint64_t>(flag)) != 0;
}
} // namespace vistello

enum class PHAssetCollectionType : std::int64_t {
    album = 1,
    smartAlbum = 2,
};

enum class PHAssetCollectionSubtype : std::int64_t {
    albumRegular = 2,
    smartAlbumPanoramas = 201,
    smartAlbumVideos = 202,
    smartAlbumFavorites = 203,
    smartAlbumTimelapses = 204,
    smartAlbumSlomoVideos = 208,
    smartAlbumUserLibrary = 209,
    smartAlbumSelfPortraits = 210,
    smartAlbumScreenshots = 211,
    any = std::numeric_limits<std::int64_t>::max(),
};
