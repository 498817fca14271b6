#include "PhotoTestSupport.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Sqlite.hpp"
#include "StoreFetchResult.hpp"
#include "SyntheticLibrary.hpp"
#include "TestSeed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// A library of `n` pictures, all in the album "Trip", the first `favourites` of them favourites.
struct Library {
    ScratchFolder folder;
    std::shared_ptr<PHPhotoLibrary> library;
    std::vector<std::string> ids;
    std::shared_ptr<PHAssetCollection> trip;

    Library(int n, int favourites)
    {
        library = openScratchLibrary(folder);
        EXPECT_EQ(library->performChangesAndWait([&](PHChangeRequest& r) {
            for (int i = 0; i < n; ++i) {
                auto file = writePicture(folder.path() / ("p" + std::to_string(i) + ".ppm"), 4, 4,
                                         900u + static_cast<std::uint32_t>(i));
                ids.push_back(r.addAsset(file)->localIdentifier);
            }
            const auto album = r.createAlbum("Trip").value();
            r.addAssetsToAlbum(album, ids);
            for (int i = 0; i < favourites; ++i) {
                r.setFavorite(ids[static_cast<std::size_t>(i)], true);
            }
        }),
                  nullptr);
        trip = library->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
                   ->firstObject();
    }
};

// A result knows its counts without reading its list, reads the few objects asked for near its ends, and
// hands out the same objects when its whole list is read afterwards; everything it reads is of its own
// version, whatever was committed after the fetch.
TEST(StoreFetchResult, CountsAtOnceReadsWhatIsLookedAtAndStaysOnItsVersion)
{
    Library lib(300, 2);
    ASSERT_TRUE(lib.trip);
    auto album = lib.library->fetchAssetsInAssetCollection(lib.trip, nullptr);
    auto everything = lib.library->fetchAllAssets();
    const auto* lazy = dynamic_cast<const StoreFetchResult*>(album.get());
    ASSERT_TRUE(lazy);
    EXPECT_EQ(album->count(), 300);
    EXPECT_EQ(album->countOfAssetsWithMediaType(PHAssetMediaType::image), 300);
    EXPECT_EQ(album->countOfAssetsWithMediaType(PHAssetMediaType::video), 0);
    EXPECT_FALSE(lazy->loaded()) << "the count read the list";

    // Later commits: one picture leaves the library, the favourites flip.
    ASSERT_EQ(lib.library->performChangesAndWait([&](PHChangeRequest& r) {
        r.deleteAsset(lib.ids[5]);
        r.setFavorite(lib.ids[0], false);
        r.setFavorite(lib.ids[9], true);
    }),
              nullptr);
    ASSERT_EQ(lib.library->fetchAllAssets()->count(), 299);

    const auto first = album->firstObject();
    const auto last = album->lastObject();
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->localIdentifier(), lib.ids.front());
    EXPECT_TRUE(first->isFavorite()) << "read from a later version";
    EXPECT_EQ(last->localIdentifier(), lib.ids.back());
    EXPECT_EQ(album->objectAtIndex(5)->localIdentifier(), lib.ids[5]) << "the deleted asset is gone from its version";
    EXPECT_EQ(album->objectAtIndex(0), first) << "two reads, two objects";
    EXPECT_FALSE(lazy->loaded()) << "the ends read the whole list";
    EXPECT_TRUE(album->containsObject(album->objectAtIndex(5)));
    EXPECT_FALSE(lazy->loaded());
    EXPECT_EQ(album->objectAtIndex(300), nullptr);
    EXPECT_EQ(album->objectAtIndex(-1), nullptr);

    // The whole list, read now, holds the objects already handed out.
    EXPECT_EQ(identifiersOf(*album), lib.ids);
    EXPECT_TRUE(lazy->loaded());
    EXPECT_EQ(album->objectAtIndex(0), first);
    EXPECT_EQ(album->objectAtIndex(299), last);

    EXPECT_EQ(album->indexOfObject(album->objectAtIndex(150)), 150);

    // The library's own list, of the first version too; the favourites of the newest.
    EXPECT_EQ(everything->count(), 300);
    auto all = identifiersOf(*everything);
    std::sort(all.begin(), all.end());
    auto expected = lib.ids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    auto favourites = lib.library->fetchAssetCollections(PHAssetCollectionType::smartAlbum,
                                                         PHAssetCollectionSubtype::smartAlbumFavorites, nullptr);
    auto now = identifiersOf(*lib.library->fetchAssetsInAssetCollection(favourites->firstObject(), nullptr));
    std::sort(now.begin(), now.end());
    auto favoured = std::vector<std::string>{lib.ids[1], lib.ids[9]};
    std::sort(favoured.begin(), favoured.end());
    EXPECT_EQ(now, favoured);
    EXPECT_FALSE(album->isEqual(lib.library->fetchAssetsInAssetCollection(lib.trip, nullptr).get()));
}

// Any position of a long list is read a batch at a time, whichever way a host moves through it: on from a
// batch it holds (forwards and backwards), or by a jump counted from either end. Every list kind, with rows
// sharing a date (the row decides) and rows without one (they come first), stays in the list's own order,
// and the whole list is never read for it.
TEST(StoreFetchResult, ReadsAnyPositionInItsOwnOrderWithoutTheWholeList)
{
    ScratchFolder folder;
    const auto path = (folder.path() / "lib").string();
    ASSERT_TRUE(SyntheticLibrary::write(path, 3000, 2).ok());
    {
        auto db = valueOf(SqliteDatabase::open(path + "/library.sqlite", false));
        // Over a month, a hundred a day; then rows without a date and a day of rows sharing one.
        valueOf(db.exec("UPDATE assets SET creation_date = 600000000 + id * 900"));
        valueOf(db.exec("UPDATE assets SET creation_date = NULL WHERE id % 97 = 3"));
        valueOf(db.exec("UPDATE assets SET creation_date = 700000000 WHERE id BETWEEN 400 AND 700"));
    }
    auto library = openScratchLibrary(folder);
    auto reference = openScratchLibrary(folder); // reads the whole lists, in versions of its own
    ASSERT_TRUE(library && reference);
    using Fetch = std::shared_ptr<PHFetchResult<PHAsset>> (*)(PHPhotoLibrary&);
    struct List {
        const char* name;
        Fetch fetch;
    };
    static auto smart = [](PHPhotoLibrary& library, PHAssetCollectionSubtype subtype) {
        return library.fetchAssetsInAssetCollection(
            library.fetchAssetCollections(PHAssetCollectionType::smartAlbum, subtype, nullptr)->firstObject(), nullptr);
    };
    const List lists[] = {
        {"all assets", [](PHPhotoLibrary& l) { return l.fetchAllAssets(); }},
        {"the library's smart album",
         [](PHPhotoLibrary& l) { return smart(l, PHAssetCollectionSubtype::smartAlbumUserLibrary); }},
        {"favourites", [](PHPhotoLibrary& l) { return smart(l, PHAssetCollectionSubtype::smartAlbumFavorites); }},
        {"an album",
         [](PHPhotoLibrary& l) {
             return l.fetchAssetsInAssetCollection(
                 l.fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, nullptr)
                     ->firstObject(),
                 nullptr);
         }},
    };
    const unsigned seed = testSeed();
    SCOPED_TRACE(replayTrace(seed));
    std::mt19937 random(seed);
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        const auto expected = identifiersOf(*list.fetch(*reference));
        ASSERT_GT(expected.size(), 60u);
        const auto n = static_cast<std::int64_t>(expected.size());
        std::vector<std::int64_t> forwards(static_cast<std::size_t>(n));
        std::iota(forwards.begin(), forwards.end(), 0);
        std::vector<std::int64_t> backwards(forwards.rbegin(), forwards.rend());
        std::vector<std::int64_t> jumps(200);
        for (auto& at : jumps) {
            at = std::uniform_int_distribution<std::int64_t>(0, n - 1)(random);
        }
        for (const auto* order : {&forwards, &backwards, &jumps}) {
            auto result = list.fetch(*library);
            const auto* lazy = dynamic_cast<const StoreFetchResult*>(result.get());
            ASSERT_TRUE(lazy);
            for (const std::int64_t at : *order) {
                const auto object = result->objectAtIndex(at);
                ASSERT_TRUE(object) << "position " << at;
                ASSERT_EQ(object->localIdentifier(), expected[static_cast<std::size_t>(at)]) << "position " << at;
                ASSERT_EQ(result->objectAtIndex(at), object) << "position " << at;
            }
            EXPECT_FALSE(lazy->loaded());
            EXPECT_EQ(result->objectAtIndex(n), nullptr);
        }
        // Positions of objects from another version, looked at (in a kept batch) or not.
        const auto theirs = list.fetch(*reference)->objects();
        const auto everything = reference->fetchAllAssets()->objects();
        auto result = list.fetch(*library);
        for (const std::int64_t at : {std::int64_t{0}, n / 2, n - 1, n / 3}) {
            EXPECT_EQ(result->indexOfObject((*theirs)[static_cast<std::size_t>(at)]), at);
            result->objectAtIndex(at);
            EXPECT_EQ(result->indexOfObject((*theirs)[static_cast<std::size_t>(at)]), at);
        }
        const auto outside = std::find_if(everything->begin(), everything->end(), [&](const auto& asset) {
            return std::find(expected.begin(), expected.end(), asset->localIdentifier()) == expected.end();
        });
        if (outside != everything->end()) {
            EXPECT_EQ(result->indexOfObject(*outside), -1);
        }
        EXPECT_EQ(result->indexOfObject(nullptr), -1);
        EXPECT_FALSE(dynamic_cast<const StoreFetchResult*>(result.get())->loaded());
    }
    // Without the counts by day (a damaged store) positions are counted one by one.
    valueOf(valueOf(SqliteDatabase::open(path + "/library.sqlite", false)).exec("DROP TABLE library_day_counts"));
    auto damaged = openScratchLibrary(folder);
    ASSERT_TRUE(damaged);
    const auto all = reference->fetchAllAssets()->objects();
    const auto at = static_cast<std::int64_t>(all->size() / 2);
    EXPECT_EQ(damaged->fetchAllAssets()->indexOfObject((*all)[static_cast<std::size_t>(at)]), at);
}

} // namespace
