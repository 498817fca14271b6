#pragma once

#include "Photos/PhotosTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The edits of one batch, handed to PHPhotoLibrary::performChangesAndWait. Every edit made through one
// request is committed together as one change (one library version), or not at all.
//
// An edit that fails (unknown identifier, unreadable file, ...) returns false or nullopt and records an
// error; the first recorded error makes the whole batch roll back and is returned by
// performChangesAndWait. Later edits still run but commit nothing.
class PHChangeRequest {
public:
    struct AddResult {
        std::string localIdentifier;
        bool alreadyInLibrary = false; // same content was in the library: nothing added, its identifier given
        std::string warning;           // added, but something the user may want to know (a date not read)
    };

    virtual ~PHChangeRequest() = default;

    // Copies a media file into the library. Subtypes come from the file (see the README's rules) unless
    // `subtypes` overrides them.
    virtual std::optional<AddResult> addAsset(const std::string& path,
                                              std::optional<PHAssetMediaSubtype> subtypes = std::nullopt) = 0;
    // As addAsset, but a file that cannot be added (missing, unreadable, not a picture or video, damaged or
    // cut off) is skipped without failing the batch: nothing of it is kept, and `failure` gets the reason,
    // naming the file. Errors of the library itself (its database, its folder) still fail the batch.
    virtual std::optional<AddResult>
    addAssetIfReadable(const std::string& path, std::optional<PHAssetMediaSubtype> subtypes, std::string& failure)
    {
        auto result = addAsset(path, subtypes);
        if (!result) {
            failure = path + ": cannot be added";
        }
        return result;
    }
    // Says which files this request will be asked to add next, in order (each through addAsset or
    // addAssetIfReadable, one after the other): a store may start reading and checking them ahead, on other
    // threads. Only a hint: files may still be added in any order, or not at all.
    virtual void willAddAssets(const std::vector<std::string>& paths) { (void)paths; }
    // Moves the asset to Recently Deleted: it leaves every album and fetch, and its original stays in the
    // library until the asset is purged. An asset this same request added is deleted for good at once.
    virtual bool deleteAsset(const std::string& assetIdentifier) = 0;
    // Brings an asset back from Recently Deleted, into the albums it was in that are still there.
    virtual bool restoreAsset(const std::string& assetIdentifier) = 0;
    // Deletes an asset in Recently Deleted for good, with its original.
    virtual bool purgeAsset(const std::string& assetIdentifier) = 0;
    virtual bool setFavorite(const std::string& assetIdentifier, bool favorite) = 0;
    virtual bool setSubtypes(const std::string& assetIdentifier, PHAssetMediaSubtype subtypes) = 0;

    virtual std::optional<std::string> createAlbum(const std::string& title) = 0;
    virtual bool renameAlbum(const std::string& albumIdentifier, const std::string& title) = 0;
    virtual bool deleteAlbum(const std::string& albumIdentifier) = 0;
    // Appends the assets not yet in the album, in the given order.
    virtual bool addAssetsToAlbum(const std::string& albumIdentifier, const std::vector<std::string>& assets) = 0;
    virtual bool removeAssetsFromAlbum(const std::string& albumIdentifier, const std::vector<std::string>& assets) = 0;
    // Moves a member to `position` (0-based, clamped to the last position).
    virtual bool moveAssetInAlbum(const std::string& albumIdentifier, const std::string& assetIdentifier,
                                  std::int64_t position) = 0;

    virtual bool setAuthorizationStatus(const std::string& applicationIdentifier, PHAuthorizationStatus status) = 0;
};
