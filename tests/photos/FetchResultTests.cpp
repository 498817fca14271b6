/*
 * Builds fetch results by hand and checks lookups by index, identifier and media type, then
 * equality and hash. No library is needed, since a result answers from the list it was given.
 */
#include "Photos/Photos.hpp"

#include <gtest/gtest.h>

using vistello::IndexSet;

namespace {

std::shared_ptr<PHAsset> asset(const std::string& id, PHAssetMediaType type = PHAssetMediaType::image)
{
    PHAsset::Record r;
    r.localIdentifier = id;
    r.mediaType = type;
    return std::make_shared<PHAsset>(r);
}

TEST(FetchResult, AnswersFromItsSnapshotAndComparesByVersionAndIdentifiers)
{
    auto list = std::make_shared<const PHFetchResult<PHAsset>::Objects>(
        PHFetchResult<PHAsset>::Objects{asset("a"), asset("b", PHAssetMediaType::video), asset("c")});
    auto result = std::make_shared<PHFetchResult<PHAsset>>(list, 7, 3, PHFetchQuery{});
    EXPECT_EQ(result->count(), 3);
    EXPECT_EQ(result->firstObject()->localIdentifier(), "a");
    EXPECT_EQ(result->lastObject()->localIdentifier(), "c");
    EXPECT_EQ(result->objectAtIndex(3), nullptr);
    EXPECT_EQ(result->objectAtIndex(-1), nullptr);
    // This is a new object of another media type than the stored b; the identifier alone makes it
    // match.
    EXPECT_TRUE(result->containsObject(asset("b")));
    EXPECT_EQ(result->countOfAssetsWithMediaType(PHAssetMediaType::video), 1);
    // Index 9 is past the end and is skipped, which leaves a and c.
    auto picked = result->objectsAtIndexes(IndexSet{0, 2, 9});
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1]->localIdentifier(), "c");

    // The copy has a list object of its own, so equality cannot come from sharing the list.
    auto copy = std::make_shared<PHFetchResult<PHAsset>>(std::make_shared<const PHFetchResult<PHAsset>::Objects>(*list),
                                                         7, 3, PHFetchQuery{});
    EXPECT_TRUE(result->isEqual(copy.get()));
    EXPECT_EQ(result->hash(), copy->hash());
    // Here the list is shared and only the version differs, which is enough to make them unequal.
    auto later = std::make_shared<PHFetchResult<PHAsset>>(list, 7, 4, PHFetchQuery{});
    EXPECT_FALSE(result->isEqual(later.get()));
    // Results made without a list are equal only to themselves.
    auto doubleResult = std::make_shared<PHFetchResult<PHAsset>>();
    EXPECT_FALSE(doubleResult->isEqual(std::make_shared<PHFetchResult<PHAsset>>().get()));
    EXPECT_TRUE(doubleResult->isEqual(doubleResult.get()));
}

} // namespace
