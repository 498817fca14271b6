#pragma once

#include "Photos/PHChangeRequest.hpp"

#include <string>
#include <vector>

class SqliteDatabase;

// The edits of one batch, run straight against the store inside the caller's transaction. Originals
// copied in are removed again when the batch fails; originals of deleted assets are removed only after
// the commit, so the database never names a missing file.
class StoreChangeRequest final : public PHChangeRequest {
public:
    StoreChangeRequest(SqliteDatabase& db, std::string libraryPath) : db_(db), libraryPath_(std::move(libraryPath)) {}

    std::optional<AddResult> addAsset(const std::string& path, std::optional<PHAssetMediaSubtype> subtypes) override;
    bool deleteAsset(const std::string& assetIdentifier) override;
    bool setFavorite(const std::string& assetIdentifier, bool favorite) override;
    bool setSubtypes(const std::string& assetIdentifier, PHAssetMediaSubtype subtypes) override;
    std::optional<std::string> createAlbum(const std::string& title) override;
    bool renameAlbum(const std::string& albumIdentifier, const std::string& title) override;
    bool deleteAlbum(const std::string& albumIdentifier) override;
    bool addAssetsToAlbum(const std::string& albumIdentifier, const std::vector<std::string>& assets) override;
    bool removeAssetsFromAlbum(const std::string& albumIdentifier, const std::vector<std::string>& assets) override;
    bool moveAssetInAlbum(const std::string& albumIdentifier, const std::string& assetIdentifier,
                          std::int64_t position) override;
    bool setAuthorizationStatus(const std::string& applicationIdentifier, PHAuthorizationStatus status) override;

    const std::string& error() const { return error_; }
    // After a failed batch: removes the originals it copied in.
    void discardCopies();
    // After a commit: removes the originals of deleted assets.
    void removeDeletedOriginals();

private:
    bool fail(std::string message);
    std::int64_t assetRow(const std::string& identifier);
    std::int64_t albumRow(const std::string& identifier);
    std::vector<std::int64_t> members(std::int64_t album);
    void writeMembers(std::int64_t album, const std::vector<std::int64_t>& rows);

    SqliteDatabase& db_;
    std::string libraryPath_;
    std::string error_;
    std::vector<std::string> copied_;
    std::vector<std::string> deleted_;
};

// A new identifier in the library's style: a random UUID followed by "/L0/001" (assets) or "/L0/040"
// (collections).
std::string makeLocalIdentifier(const char* suffix);
