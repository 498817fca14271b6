/*
 * Checks that an asset answers from whichever source it wraps, a platform photo object or plain
 * described data, and how both compare and hash. Equality looks at the whole source, while the
 * hash uses the identifier alone, so unequal assets with one identifier share a hash. The last
 * test goes through the fields of the described data one at a time.
 */
#include "Fotavia/Models/Asset.hpp"
#include "HashChecks.hpp"
#include "ScriptedPhotos.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Fotavia;

namespace {

// Each call makes its own URL object, so equality between two results rests on the URL's value and
// not on a shared pointer.
AssetData data(const std::string& id)
{
    return AssetData(NSURL::fileURLWithPath("/tmp/" + id + ".jpg"), id, PHAssetMediaType::image, {640, 480}, 0,
                     std::nullopt, std::nullopt);
}

TEST(Asset, AnswersFromItsSource)
{
    PHAsset::Record r;
    r.localIdentifier = "A1";
    r.mediaType = PHAssetMediaType::video;
    r.pixelWidth = 640;
    r.pixelHeight = 480;
    r.duration = 2.5;
    r.creationDate = NSDate(10);
    auto phasset = std::make_shared<PHAsset>(r);
    Asset library(phasset);
    EXPECT_EQ(library.phasset(), phasset);
    EXPECT_EQ(library.localIdentifier(), "A1");
    EXPECT_EQ(library.mediaType(), PHAssetMediaType::video);
    EXPECT_EQ(library.size(), (CGSize{640.0, 480.0}));
    EXPECT_EQ(library.duration(), 2.5);
    EXPECT_EQ(library.creationDate(), NSDate(10));
    EXPECT_FALSE(library.modificationDate());
    // The source is a variant: index 0 holds the platform object and index 1 the described data.
    EXPECT_EQ(library.source().index(), 0u);

    Asset described(data("F1"));
    EXPECT_EQ(described.phasset(), nullptr);
    EXPECT_EQ(described.localIdentifier(), "F1");
    EXPECT_EQ(described.size(), (CGSize{640, 480}));
    EXPECT_EQ(described.source().index(), 1u);
}

TEST(Asset, EqualityAgainstHashing)
{
    // Same identifier with one date added, so equality must tell it from the plain data while the
    // hash may not.
    auto later = data("X");
    later.setModificationDate(NSDate(5));
    const auto hash = [](const Asset& a) { return a.hashValue(); };
    // Assets in one inner list are equal, and those in different lists are not. A library asset
    // and a described one never match here, although both are called X.
    const std::vector<std::vector<Asset>> classes{
        {Asset(scripted::asset("X")), Asset(scripted::asset("X"))}, // platform objects reported equal
        {Asset(data("X")), Asset(data("X"))},                       // described, equal data
        {Asset(later)},                                             // differs only in modificationDate
    };
    EXPECT_TRUE(equalityClassesAgreeWithHash(classes, hash));
    // The identifier alone is hashed.
    EXPECT_EQ(hash(classes[0][0]), hash(classes[1][0]));
    EXPECT_EQ(hash(classes[1][0]), hash(classes[2][0]));
    EXPECT_NE(hash(Asset(data("X"))), hash(Asset(data("Y"))));
}

TEST(AssetData, ComparesEveryFieldInOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto base = data("X");
    auto dated = base;
    dated.setCreationDate(NSDate(1));
    auto otherUrl = AssetData(NSURL::fileURLWithPath("/elsewhere.jpg"), "X", PHAssetMediaType::image, {640, 480}, 0,
                              std::nullopt, std::nullopt);
    // Reuses the base URL so that nothing but the duration differs.
    auto negativeZero =
        AssetData(base.url(), "X", PHAssetMediaType::image, {640, 480}, -0.0, std::nullopt, std::nullopt);
    auto withNaN = AssetData(base.url(), "X", PHAssetMediaType::image, {640, 480}, nan, std::nullopt, std::nullopt);
    struct Row {
        const char* name;
        AssetData a;
        AssetData b;
        bool equal;
    };
    // Durations compare as floating-point numbers: 0.0 equals -0.0, and NaN differs from itself.
    // The NaN row passes the same data twice and must still be unequal, so no shortcut may treat
    // identical contents as equal.
    const Row rows[] = {
        {"both dates absent", base, data("X"), true},
        {"creationDate absent against present", base, dated, false},
        {"other url", base, otherUrl, false},
        {"0.0 against -0.0", base, negativeZero, true},
        {"NaN durations", withNaN, withNaN, false},
        {"other media type", base,
         AssetData(base.url(), "X", PHAssetMediaType::video, {640, 480}, 0, std::nullopt, std::nullopt), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a == row.b, row.equal);
    }

    // Copies are independent: setting a date on one leaves the other without.
    auto copy = base;
    copy.setCreationDate(NSDate(3));
    EXPECT_FALSE(base.creationDate());
}

} // namespace
