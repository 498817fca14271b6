#include "Fotavia/Models/Asset.hpp"
#include "ScriptedPhotos.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Fotavia;

namespace {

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
    EXPECT_EQ(library.source().index(), 0u);

    Asset described(data("F1"));
    EXPECT_EQ(described.phasset(), nullptr);
    EXPECT_EQ(described.localIdentifier(), "F1");
    EXPECT_EQ(described.size(), (CGSize{640, 480}));
    EXPECT_EQ(described.source().index(), 1u);
}

TEST(Asset, EqualityAgainstHashing)
{
    auto later = data("X");
    later.setModificationDate(NSDate(5));
    struct Row {
        const char* name;
        Asset a;
        Asset b;
        bool equal;
    };
    const Row rows[] = {
        {"platform objects reported equal", Asset(scripted::asset("X")), Asset(scripted::asset("X")), true},
        {"library and described with one identifier", Asset(scripted::asset("X")), Asset(data("X")), false},
        {"described, differing only in modificationDate", Asset(data("X")), Asset(later), false},
        {"described, equal data", Asset(data("X")), Asset(data("X")), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a == row.b, row.equal);
        EXPECT_EQ(row.a.hashValue(), row.b.hashValue()); // the identifier alone is hashed
    }
    EXPECT_NE(Asset(data("X")).hashValue(), Asset(data("Y")).hashValue());
}

TEST(AssetData, ComparesEveryFieldInOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto base = data("X");
    auto dated = base;
    dated.setCreationDate(NSDate(1));
    auto otherUrl = AssetData(NSURL::fileURLWithPath("/elsewhere.jpg"), "X", PHAssetMediaType::image, {640, 480}, 0,
                              std::nullopt, std::nullopt);
    auto negativeZero =
        AssetData(base.url(), "X", PHAssetMediaType::image, {640, 480}, -0.0, std::nullopt, std::nullopt);
    auto withNaN = AssetData(base.url(), "X", PHAssetMediaType::image, {640, 480}, nan, std::nullopt, std::nullopt);
    struct Row {
        const char* name;
        AssetData a;
        AssetData b;
        bool equal;
    };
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

    auto copy = base;
    copy.setCreationDate(NSDate(3));
    EXPECT_FALSE(base.creationDate());
}

} // namespace
