/*
 * Checks that an album gives the same answers whether its contents are a plain list of described
 * assets or a photo library fetch result. Scripted platform objects stand behind the library
 * albums, and a recorder counts the calls that reach them. Later tests cover the change details
 * between two albums, which need a stamped change that links the older fetch result to the newer
 * one, and equality against hashing.
 */
#include "Fotavia/Models/Album.hpp"
#include "HashChecks.hpp"
#include "ScriptedPhotos.hpp"
#include "Stamped.hpp"

#include <gtest/gtest.h>

using vistello::IndexSet;

using namespace Fotavia;

namespace {

// Builds a described asset, one with no platform object behind it. Size, duration and dates are
// fixed, so two of them differ only by identifier and media type.
Asset fileAsset(const std::string& id, PHAssetMediaType type = PHAssetMediaType::image)
{
    return Asset(AssetData(NSURL::fileURLWithPath("/tmp/" + id), id, type, {1, 1}, 0, std::nullopt, std::nullopt));
}

// Keeps the order of the assets, so comparing the result checks positions as well as membership.
std::vector<std::string> ids(const std::vector<Asset>& assets)
{
    std::vector<std::string> out;
    for (const auto& a : assets) {
        out.push_back(a.localIdentifier());
    }
    return out;
}

TEST(Album, BuiltFromData)
{
    auto a0 = fileAsset("a0"), a1 = fileAsset("a1", PHAssetMediaType::video), a2 = fileAsset("a2");
    AlbumData data("L1", "Trip", {a0, a1, a2});
    Album album(data);
    data.assets.clear(); // the album keeps its own copy
    EXPECT_EQ(album.localIdentifier(), "L1");
    EXPECT_EQ(album.localizedTitle(), "Trip");
    EXPECT_EQ(album.assetCount(), 3);
    EXPECT_FALSE(album.isEmpty());
    // A described album has nothing from the platform, so all three of these are null.
    EXPECT_EQ(album.phAssetCollection(), nullptr);
    EXPECT_EQ(album.fetchResult(), nullptr);
    EXPECT_EQ(album.lastPHChange(), nullptr);

    const auto& assets = album.assets();
    EXPECT_EQ(assets.first(), a0);
    EXPECT_EQ(assets.last(), a2);
    EXPECT_EQ(assets[1], a1);
    EXPECT_EQ(assets.safe(2), a2);
    // With three assets the valid positions are 0 to 2; the count itself and negative positions
    // give an empty result instead of stopping the program.
    EXPECT_FALSE(assets.safe(3));
    EXPECT_FALSE(assets.safe(-1));
    // Position 7 is beyond the three assets and is left out, so {0, 2, 7} selects a0 and a2.
    EXPECT_EQ(ids(assets.assets(IndexSet{0, 2, 7})), (std::vector<std::string>{"a0", "a2"}));
    EXPECT_TRUE(assets.contains(a1));
    EXPECT_FALSE(assets.contains(fileAsset("a9")));
    EXPECT_EQ(assets.countOfAssets(PHAssetMediaType::video), 1);

    EXPECT_EQ(Album(AlbumData("L2", "", {})).localizedTitle(), std::string());
}

TEST(Album, EmptyContents)
{
    // The same emptiness in both forms of storage, so that neither the list nor the fetch result
    // needs special handling by callers.
    const Album::Assets lists[] = {Album::Assets(std::vector<Asset>{}),
                                   Album::Assets(std::make_shared<scripted::Assets>())};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "list" : "fetch result");
        const auto& assets = lists[i];
        EXPECT_EQ(assets.count(), 0);
        EXPECT_TRUE(assets.isEmpty());
        EXPECT_FALSE(assets.first());
        EXPECT_FALSE(assets.last());
        EXPECT_FALSE(assets.safe(0));
        for (auto type :
             {PHAssetMediaType::unknown, PHAssetMediaType::image, PHAssetMediaType::video, PHAssetMediaType::audio}) {
            EXPECT_EQ(assets.countOfAssets(type), 0);
        }
    }
}

TEST(Album, LibraryContentsAreAskedOfTheFetchResult)
{
    auto recorder = std::make_shared<scripted::Recorder>();
    auto result = std::make_shared<scripted::Result<PHAsset>>(
        "r", std::vector{scripted::asset("p0"), scripted::asset("p1", PHAssetMediaType::video)}, recorder);
    Album album(scripted::collection("C", "Holidays"), result);
    EXPECT_EQ(album.localizedTitle(), "Holidays");
    EXPECT_EQ(album.fetchResult(), result);
    const auto& assets = album.assets();
    // Compares pointers: the asset wraps the very object that the fetch result holds.
    EXPECT_EQ(assets[1].phasset(), result->objectAtIndex(1));
    // Membership goes by asset equality. Another platform object reported equal to p0 is found,
    // while a described asset with the identifier p0 is not, because its source is of another
    // kind.
    EXPECT_TRUE(assets.contains(Asset(scripted::asset("p0"))));
    EXPECT_FALSE(assets.contains(fileAsset("p0")));
    EXPECT_EQ(assets.countOfAssets(PHAssetMediaType::video), 1);
    // Positions at or beyond the count select nothing.
    EXPECT_EQ(ids(assets.assets(IndexSet{1, 5})), (std::vector<std::string>{"p1"}));
    // Forgets the calls made so far, so the count below belongs to the one checked access:
    // position 2 is compared with a count of 2, asked for once.
    recorder->clear();
    EXPECT_FALSE(assets.safe(2));
    EXPECT_EQ(recorder->countOf("count"), 1u);
}

TEST(AlbumDeathTest, UncheckedSubscriptOutsideTheRangeStops)
{
    // One album per form of storage. The message gives a half-open range, so one asset allows
    // position 0 only and an empty album allows none; the dots are escaped because the expected
    // text is a regular expression.
    Album list(AlbumData("L", "T", {fileAsset("a")}));
    Album library(scripted::collection("C"), std::make_shared<scripted::Assets>());
    EXPECT_DEATH((void)list.assets()[1], "position 1 is outside 0 \\.\\.< 1");
    EXPECT_DEATH((void)list.assets()[-1], "position -1 is outside");
    EXPECT_DEATH((void)library.assets()[0], "position 0 is outside 0 \\.\\.< 0");
}

TEST(Album, ContentChangeDetails)
{
    auto recorder = std::make_shared<scripted::Recorder>();
    auto collection = scripted::collection("C");
    auto before = std::make_shared<scripted::Assets>();
    auto after = std::make_shared<scripted::Assets>();
    Album previous(collection, before);
    Album described(AlbumData("C", "C", {}));

    // Details are filed under the older fetch result, which is how they are looked up from the
    // previous album. With null details the change exists but knows nothing of that result.
    auto makeChange = [&](std::shared_ptr<PHFetchResultChangeDetails<PHAsset>> d) {
        auto c = std::make_shared<scripted::Change>(recorder);
        if (d) {
            c->set(before, d);
        }
        return c;
    };
    auto incremental = scripted::details<PHAsset>({before, after, true, IndexSet{1, 4}, std::nullopt, {}, {}});
    auto wholesale = scripted::details<PHAsset>({before, after, false, IndexSet{1}, IndexSet{0}, {}, {}});
    // These details start at the right result but end at a different one than the current album
    // holds, so they do not describe the step between the two albums.
    auto elsewhere = scripted::details<PHAsset>(
        {before, std::make_shared<scripted::Assets>(), true, IndexSet{1}, IndexSet{0}, {}, {}});

    struct Row {
        const char* name;
        Album current;
        const Album& previous;
    };
    // Each row breaks one condition for having details: a stamped change, a fetch result on both
    // sides, details filed under the previous result, details that end at the current result, and
    // incremental positions.
    const Row nothing[] = {
        {"no change stamped", Album(collection, after), previous},
        {"this album described", described, previous},
        {"previous album described", stamped::album(collection, after, makeChange(incremental)), described},
        {"no details for previous", stamped::album(collection, after, makeChange(nullptr)), previous},
        {"details lead elsewhere", stamped::album(collection, after, makeChange(elsewhere)), previous},
        {"not incremental", stamped::album(collection, after, makeChange(wholesale)), previous},
    };
    for (const auto& row : nothing) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.current.contentChangeDetails(row.previous));
    }

    auto current = stamped::album(collection, after, makeChange(incremental));
    auto found = current.contentChangeDetails(previous);
    ASSERT_TRUE(found);
    // The insertions were given as absent and come back as an empty set, so a caller can walk them
    // without a check.
    EXPECT_EQ(found->insertedIndexes, IndexSet{});
    EXPECT_EQ(found->removedIndexes, (IndexSet{1, 4}));
}

TEST(Album, EqualityAgainstHashing)
{
    auto recorder = std::make_shared<scripted::Recorder>();
    auto collection = scripted::collection("C");
    auto result = std::make_shared<scripted::Assets>();
    auto change = std::make_shared<scripted::Change>(recorder);
    // Albums within one inner list are equal, and albums from different lists are not, even where
    // just the stamped change or the title differs.
    const std::vector<std::vector<Album>> classes{
        {Album(collection, result), Album(scripted::collection("C"), result)}, // same collection and result
        {stamped::album(collection, result, change)},                          // differs only in lastPHChange
        {Album(AlbumData("C", "C", {}))},                          // described, with the library album's identifier
        {Album(collection, std::make_shared<scripted::Assets>())}, // other contents
        {Album(AlbumData("C", "A", {}))},                          // described, other title
    };
    const auto hash = [](const Album& a) { return a.hashValue(); };
    EXPECT_TRUE(equalityClassesAgreeWithHash(classes, hash));
    for (const auto& albums : classes) {
        // Unequal albums may share a hash; equal ones must. Every album here has the identifier C,
        // so all the hashes agree.
        EXPECT_EQ(hash(albums.front()), hash(classes[0][0])); // the identifier alone is hashed
    }
}

} // namespace
