#pragma once

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/Result.hpp"
#include "Photos/PHChangeRequest.hpp"
#include "ThumbnailStore.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class LibraryFolder;
class SqliteDatabase;
class StagingArea;
enum class ContentHashKind : std::int64_t;

// The edits of one batch, run straight against the store inside the caller's transaction. Originals are
// copied into a staging folder and moved into place only after the commit (see StagingArea); they are
// removed again when the batch fails. Originals of deleted assets are removed only after the commit, so
// the database never names a missing file.
class StoreChangeRequest final : public PHChangeRequest {
public:
    StoreChangeRequest(SqliteDatabase& db, const LibraryFolder& library);
    ~StoreChangeRequest() override;

    std::optional<AddResult> addAsset(const std::string& path, std::optional<PHAssetMediaSubtype> subtypes) override;
    std::optional<AddResult> addAssetIfReadable(const std::string& path, std::optional<PHAssetMediaSubtype> subtypes,
                                                std::string& failure) override;
    // Reads and checks (the costly decode) the next files on other threads, as many at once as there are cores,
    // while earlier ones are copied in.
    void willAddAssets(const std::vector<std::string>& paths) override;
    bool deleteAsset(const std::string& assetIdentifier) override;
    bool restoreAsset(const std::string& assetIdentifier) override;
    bool purgeAsset(const std::string& assetIdentifier) override;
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

    // Adds the asset of an original already in its place (`stored`, the store's own shape), as an add of that
    // file would (probed, hashed), with the identifier its name carries; for rebuilding a lost store. A file the
    // library cannot take is that file's failure; a failure of the store also fails the batch.
    vistello::Result<std::string> adoptOriginal(const std::string& stored);

    // The first edit of the batch that failed, which fails the whole batch; none while all went well.
    const std::optional<vistello::Error>& failure() const { return failure_; }
    // Before the commit: flushes the staged originals to the disk. False (with failure() set) when it fails.
    bool prepareCommit();
    // After a failed batch: removes the originals it copied in.
    void discardCopies();
    // After a commit: moves the staged originals into place and removes the originals of deleted assets; the
    // first of those that failed (the commit stands: a file not placed waits in staging for the next sweep).
    // Then stores the thumbnails of the assets added and drops those of the assets removed; a thumbnail file
    // that cannot be written fails nothing (a request or `photolib thumbs` makes what is missing).
    vistello::Result<void> removeDeletedOriginals();

    // A media file opened for adding (defined with the adding code).
    struct OpenedMedia;
    // A media file read and checked, with the buffer its bytes are in (defined with the adding code).
    struct CheckedMedia;
    // Where the files being added are read (defined with the adding code).
    class ReadBuffer;

private:
    // After the commit: the thumbnails of the batch's adds written, those of its removals dropped.
    void storeThumbnails();
    // Records the batch's first failure; answers false.
    bool fail(vistello::Error error);
    bool fail(std::string message);
    // An edit's own answer, or false with the batch failed when the store could not be read or written.
    bool settle(vistello::Result<bool> edit);
    // Whether the original stored at `stored` (inside the library) is known to be gone.
    bool originalIsGone(const std::string& stored) const;
    // Reads, checks and stages one media file (the work of addAsset and addAssetIfReadable). A failure of
    // the library's own (the store, the staging folder) also fails the batch.
    vistello::Result<AddResult> stage(const std::string& path, std::optional<PHAssetMediaSubtype> subtypes);
    // The file read and checked: by a look-ahead thread when it was announced next, else here.
    vistello::Result<CheckedMedia> checked(const std::string& path);
    // A buffer to read a file into: one that served before (its pages are mapped already), else a new one.
    std::unique_ptr<ReadBuffer> takeBuffer();
    // Gives a buffer back for the files after it (to the look-ahead threads while they run).
    void giveBack(std::unique_ptr<ReadBuffer> buffer);
    // Copies the opened file to `staged`, hashing it on the way; the content hash. A failed write fails the
    // batch; a failed read is the file's own failure.
    vistello::Result<std::int64_t> copyToStaging(const std::string& path, const OpenedMedia& media,
                                                 const std::string& staged);
    // The identifier of an asset already in the library with this content, if any: the content is in `bytes`,
    // or only in the staged copy when `bytes` is empty; `hash` is its XXH3.
    vistello::Result<std::optional<std::string>> sameContentAs(std::uint64_t size, std::int64_t hash,
                                                               std::span<const std::uint8_t> bytes,
                                                               const std::string& staged);
    // The same, among the rows whose hash of that kind is `hash`.
    vistello::Result<std::optional<std::string>> withContent(std::uint64_t size, ContentHashKind kind,
                                                             std::int64_t hash, std::span<const std::uint8_t> bytes,
                                                             const std::string& staged);
    // Rows of the named asset or album; -1 when there is none.
    vistello::Result<std::int64_t> assetRow(const std::string& identifier);
    vistello::Result<std::int64_t> albumRow(const std::string& identifier);
    vistello::Result<std::vector<std::int64_t>> members(std::int64_t album);
    vistello::Result<void> writeMembers(std::int64_t album, const std::vector<std::int64_t>& rows);

    struct Staged {
        std::string staged; // the copy's name in the staging folder
        std::string stored; // the stored path it goes to after the commit
    };
    // The staged copy `name`, opened for reading (never through a link).
    vistello::FileDescriptor openStaged(const std::string& name) const;
    // The file a stored original path names now (a staged one of this batch is still in the staging folder),
    // opened for reading; invalid when it cannot be read or is not the store's own.
    vistello::FileDescriptor openCurrent(const std::string& stored) const;

    SqliteDatabase& db_;
    const LibraryFolder& library_;
    std::optional<vistello::Error> failure_;
    std::unique_ptr<StagingArea> staging_;
    // Reads and checks the files announced by willAddAssets, ahead of their turn (defined with the adding code).
    class LookAhead;
    std::unique_ptr<LookAhead> lookAhead_;
    std::vector<std::unique_ptr<ReadBuffer>> spareBuffers_; // of files read here, not ahead
    std::vector<Staged> copied_;
    std::map<std::string, std::string> stagedByStored_;
    std::vector<std::string> deleted_;
    std::vector<ThumbnailStore::Entry> thumbnails_; // of the assets added, stored after the commit
    std::vector<std::string> unthumbnailed_;        // assets removed, whose thumbnails go after the commit
};
