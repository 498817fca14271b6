/*
 * Random edits are committed to a photo library on disk, and after each commit the manager's
 * snapshot is compared with one fetched anew. The fixture opens the library in a scratch folder,
 * installs a platform over it and counts successful commits, while a probe counts the changes that
 * arrive. Waiting until the two counts meet is what makes it valid to read the manager's snapshot.
 * The album contents before and after are then reduced to lists of ids, and replaying the reported
 * removals and insertions on the old list has to give the new one.
 */
#include "Fotavia/Fotavia.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "Photos/Photos.hpp"
#include "TemporaryFolder.hpp"
#include "TestSeed.hpp"
#include "Waiting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using vistello::encodeJPEG;

using namespace Fotavia;
namespace fs = std::filesystem;

namespace {

// A plain copy of what two snapshots must agree on. The ids are kept in album order, so the same
// assets in another order compare unequal.
struct AlbumView {
    std::string id;
    std::string title;
    std::vector<std::string> assets;
    bool operator==(const AlbumView&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of AlbumView. Asset ids are cut to eight characters to keep the output readable; a
// shorter id is printed whole.
void PrintTo(const AlbumView& album, std::ostream* out)
{
    *out << album.id << " \"" << album.title << "\" [";
    for (const auto& id : album.assets) {
        *out << " " << id.substr(0, 8);
    }
    *out << " ]";
}

std::vector<std::string> assetIds(const Album& album)
{
    std::vector<std::string> ids;
    for (std::int64_t i = 0; i < album.assetCount(); ++i) {
        ids.push_back(album.assets()[i].localIdentifier());
    }
    return ids;
}

std::vector<AlbumView> view(const PhotoLibrary& library)
{
    std::vector<AlbumView> out;
    for (const auto& album : library.albums) {
        // An album without a title is shown as "-", so it compares equal to one that really has
        // that title.
        out.push_back({album.localIdentifier(), album.localizedTitle().value_or("-"), assetIds(album)});
    }
    return out;
}

// Applies the reported removals and insertions to the previous contents.
std::vector<std::string> replay(std::vector<std::string> previous, const Album::ContentChangeDetails& details,
                                const std::vector<std::string>& current)
{
    // Removed indexes are positions in the old list, so they are erased from the highest down.
    // With [a b c d] and removals 1 and 3, erasing d and then b leaves [a c]; erasing b first
    // would shift d to 2 and put index 3 out of range.
    for (auto k = details.removedIndexes.rbegin(); k != details.removedIndexes.rend(); ++k) {
        if (*k >= previous.size()) {
            // An index that doesn't fit yields a one-entry text list, which makes the caller's
            // comparison fail with a readable reason instead of erasing past the end.
            return {"removal out of range"};
        }
        previous.erase(previous.begin() + static_cast<std::ptrdiff_t>(*k));
    }
    // Inserted indexes are positions in the new list and must come in ascending order, so that
    // everything before k is already in place. For the new list [a x c y] with insertions 1 and 3,
    // [a c] becomes [a x c] and then [a x c y]. An index equal to the present size appends.
    for (std::size_t k : details.insertedIndexes) {
        if (k > previous.size() || k >= current.size()) {
            return {"insertion out of range"};
        }
        previous.insert(previous.begin() + static_cast<std::ptrdiff_t>(k), current[k]);
    }
    return previous;
}

// Counts delivered changes. Registered after the manager, it hears of a change once the manager has
// processed it (observers are called in registration order, one change at a time).
class Probe final : public PHPhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override { changes_.add(change); }
    // Waits until `count` changes have arrived; the deadline only keeps a broken run from hanging.
    bool waitFor(int count)
    {
        // The count is a total since the probe was made, not since the last wait, which is why
        // callers pass the running number of commits.
        const auto wanted = static_cast<std::size_t>(count);
        return changes_.waitForCount(wanted, std::chrono::seconds(20)).size() >= wanted;
    }

private:
    Collector<std::shared_ptr<PHChange>> changes_;
};

class LibraryChangesOnStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(folder_ / "media");
        std::shared_ptr<NSError> error;
        library_ = PHPhotoLibrary::openLibraryAtPath((folder_ / "library").string(), true, error);
        ASSERT_TRUE(library_) << (error ? error->localizedDescription() : "no library");
        previous_ = PHPlatform::install(PHPlatform::forLibrary(library_));
        // The probe has to be registered before the first commit. A delivery it missed would leave
        // its count one behind commits_ for good, and waits would run into the deadline.
        library_->registerChangeObserver(probe_);
        PHPhotoLibrary::setApplicationIdentifier("fotavia-store-tests");
        // The authorization is itself stored through a change, so it counts as commit 1. Its
        // identifier must be the one set on the line before.
        commit([](PHChangeRequest& request) {
            request.setAuthorizationStatus("fotavia-store-tests", PHAuthorizationStatus::authorized);
        });
    }
    void TearDown() override
    {
        PHPlatform::install(previous_);
        library_.reset();
    }

    // A failed assertion here leaves only this helper, not the calling test, and the commit isn't
    // counted. The waits rely on one delivery for each commit that succeeded.
    void commit(const std::function<void(PHChangeRequest&)>& edits)
    {
        auto error = library_->performChangesAndWait(edits);
        ASSERT_FALSE(error) << error->localizedDescription();
        ++commits_;
    }

    // A small JPEG whose content is unique to `n`.
    std::string picture(int n)
    {
        auto path = folder_ / "media" / ("p" + std::to_string(n) + ".jpg");
        std::vector<std::uint8_t> pixels(8 * 8 * 4, 0xff);
        // The first two bytes of a pixel carry n, low byte first: 300 gives 44 and 1. The third
        // varies across the picture and the fourth stays 0xff.
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = static_cast<std::uint8_t>(n & 0xff);
            pixels[i + 1] = static_cast<std::uint8_t>((n >> 8) & 0xff);
            pixels[i + 2] = static_cast<std::uint8_t>(i);
        }
        const auto jpeg = encodeJPEG(CGImage(8, 8, 8 * 4, std::move(pixels)), 1.0);
        // The stream is closed by its destructor on return, so the file is complete before the
        // caller passes the path to the library.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        return path.string();
    }

    // Declared first because folder_ is initialised from it, and because members are destroyed in
    // reverse order, so it outlasts the library and the probe.
    TemporaryFolder scratch_;
    const fs::path folder_ = scratch_.path();
    std::shared_ptr<PHPhotoLibrary> library_;
    std::shared_ptr<PHPlatform> previous_;
    std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
    int commits_ = 0;
};

TEST_F(LibraryChangesOnStore, SnapshotFollowsRandomEdits)
{
    const unsigned seed = testSeed();
    SCOPED_TRACE(replayTrace(seed));
    std::mt19937 random(seed);
    // Gives an index from 0 to n - 1. n must not be 0, since n - 1 would wrap around to the
    // largest size; the guards on the lists below keep that from happening.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const PHAssetMediaSubtype subtypes[] = {PHAssetMediaSubtype::none, PHAssetMediaSubtype::photoScreenshot,
                                            PHAssetMediaSubtype::selfPortrait, PHAssetMediaSubtype::photoPanorama};

    // These two lists mirror the ids still alive in the library, so that edits name only existing
    // assets and albums. Each edit that adds or deletes one has to update them too.
    std::vector<std::string> assets;
    std::vector<std::string> albums;
    int pictures = 0;
    commit([&](PHChangeRequest& request) {
        for (int i = 0; i < 24; ++i) {
            auto added = request.addAsset(picture(pictures++), subtypes[pick(4)]);
            ASSERT_TRUE(added);
            assets.push_back(added->localIdentifier);
        }
        for (int i = 0; i < 4; ++i) {
            auto album = request.createAlbum("Album " + std::to_string(pick(100)));
            ASSERT_TRUE(album);
            albums.push_back(*album);
            request.addAssetsToAlbum(*album, {assets[pick(assets.size())], assets[pick(assets.size())]});
        }
    });

    // Both commits so far must have been delivered before the manager subscribes, or a late one
    // could reach it and be taken for a change of the first round.
    ASSERT_TRUE(probe_->waitFor(commits_));
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    manager->fetchPhotoLibrary(true);
    ASSERT_TRUE(manager->photoLibrary());
    // Registering again puts the probe behind the manager. In its old place it would be told
    // first, and a wait could end before the manager had processed the change.
    library_->unregisterChangeObserver(probe_.get());
    library_->registerChangeObserver(probe_);

    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const PhotoLibrary before = *manager->photoLibrary();
        commit([&](PHChangeRequest& request) {
            // One to three edits share a commit, so a single change can, for example, add an asset
            // and delete it again.
            for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
                switch (pick(8)) {
                case 0: {
                    auto added = request.addAsset(picture(pictures++), subtypes[pick(4)]);
                    assets.push_back(added->localIdentifier);
                    if (!albums.empty()) {
                        request.addAssetsToAlbum(albums[pick(albums.size())], {added->localIdentifier});
                    }
                    break;
                }
                case 1:
                    // At least four assets always remain, so the other cases can pick one without
                    // checking.
                    if (assets.size() > 4) {
                        auto at = pick(assets.size());
                        request.deleteAsset(assets[at]);
                        assets.erase(assets.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                    break;
                case 2:
                    request.setFavorite(assets[pick(assets.size())], pick(2) == 0);
                    break;
                case 3:
                    albums.push_back(*request.createAlbum("Album " + std::to_string(pick(100))));
                    break;
                case 4:
                    if (!albums.empty()) {
                        request.renameAlbum(albums[pick(albums.size())], "Album " + std::to_string(pick(100)));
                    }
                    break;
                case 5:
                    if (albums.size() > 1) {
                        auto at = pick(albums.size());
                        request.deleteAlbum(albums[at]);
                        albums.erase(albums.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                    break;
                case 6:
                    if (!albums.empty()) {
                        request.addAssetsToAlbum(albums[pick(albums.size())],
                                                 {assets[pick(assets.size())], assets[pick(assets.size())]});
                    }
                    break;
                default:
                    if (!albums.empty()) {
                        // The asset needn't be in the album, so this also covers a removal that
                        // finds nothing to remove.
                        request.removeAssetsFromAlbum(albums[pick(albums.size())], {assets[pick(assets.size())]});
                    }
                    break;
                }
            }
        });

        ASSERT_TRUE(probe_->waitFor(commits_)) << "the change was not delivered";
        auto after = manager->photoLibrary();
        ASSERT_TRUE(after && after->lastPHChange() && after->lastPHChange() != before.lastPHChange())
            << "the change was not processed";

        // The reference is a second manager that reads everything anew, so an error in applying
        // changes step by step shows up as a difference in album order, titles or contents.
        auto fresh = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
        fresh->fetchPhotoLibrary(false);
        ASSERT_EQ(view(*after), view(*fresh->photoLibrary()));

        for (const auto& album : after->albums) {
            for (const auto& old : before.albums) {
                if (old.localIdentifier() != album.localIdentifier()) {
                    continue;
                }
                const auto previousIds = assetIds(old);
                const auto currentIds = assetIds(album);
                auto details = album.contentChangeDetails(old);
                // Details are required only when the ids differ. They may also be present for an
                // unchanged list, and then replaying them must leave it as it was.
                if (previousIds != currentIds) {
                    ASSERT_TRUE(details) << album.localIdentifier() << " changed without details";
                }
                if (details) {
                    EXPECT_EQ(replay(previousIds, *details, currentIds), currentIds) << album.localIdentifier();
                }
            }
        }
    }
}

} // namespace
