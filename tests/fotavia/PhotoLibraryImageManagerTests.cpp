/*
 * The image manager is exercised with two kinds of asset. One made from AssetData is answered
 * before the request returns, so its calls can be gathered in a local list; one made from a
 * PHAsset record is answered later, so its calls go through a collector that the test waits on.
 * The remaining tests cover caching, the parsing, equality and hashing of the result information,
 * the default options, and the shared instance, which the last of these replaces for the rest of
 * the process.
 */
#include "Fotavia/Fotavia.hpp"
#include "Foundation/NSNumber.hpp"
#include "Foundation/NSString.hpp"
#include "HashChecks.hpp"
#include "ImageTestSupport.hpp"
#include "Waiting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace Fotavia;
using Info = Fotavia::PHImageManager::ResultUserInfo;

namespace {

// What one call of the result handler brought. Image and error are kept side by side so that a
// test can check that the other one is absent.
struct Call {
    std::shared_ptr<UIImage> image;
    std::shared_ptr<NSError> error;
    Info info;
};

// Builds the expected information field by field. An absent flag is not the same as false:
// std::nullopt says the result didn't mention it.
Info makeInfo(std::optional<bool> cloud, std::optional<bool> degraded, std::optional<std::int32_t> id,
              std::optional<bool> cancelled, std::shared_ptr<NSError> error)
{
    Info info;
    info.resultWasInCloudErrorFlag = cloud;
    info.resultIsDegraded = degraded;
    info.requestId = id;
    info.requestWasCancelled = cancelled;
    info.error = std::move(error);
    return info;
}

class ImageManagerTest : public ::testing::Test {
protected:
    // For assets made from AssetData only. The handler writes to a local vector by reference,
    // which is valid because it runs before requestImage returns; a later call would write to a
    // vector that no longer exists.
    std::vector<Call> requestOther(const Asset& asset, CGSize size, PHImageRequestID* id = nullptr)
    {
        std::vector<Call> calls;
        const auto result =
            manager_->requestImage(asset, size, PHImageContentMode::aspectFill, manager_->defaultImageRequestOption(),
                                   [&](const ImageResult& r, const Info& info) {
                                       calls.push_back({r.image(), r.error(), info});
                                   });
        if (id) {
            *id = result;
        }
        return calls;
    }

    // Declared before the manager, so the temporary folder is switched before the manager is made
    // and switched back after it is gone.
    ScratchTemporaryFolder tmp_;
    std::shared_ptr<PhotoLibraryImageManager> manager_ = std::make_shared<PhotoLibraryImageManager>();
};

TEST_F(ImageManagerTest, FileAssetIsLoadedWithTheLargestDimension)
{
    Asset asset(AssetData(quadrantImage(1000, 600), "big"));
    // The larger side of the target becomes the longer side of the image, and the shape is kept.
    // From 1000 x 600, both 300 x 200 and 200 x 300 give 300 x 180; 250.9 is cut to 250, which
    // gives a height of 600 * 250 / 1000 = 150. The maximum size leaves the image as it is.
    struct Row {
        const char* name;
        CGSize target;
        CGSize expected;
    } rows[] = {
        {"wide target", {300, 200}, {300, 180}},
        {"tall target", {200, 300}, {300, 180}},
        {"fraction truncated", {250.9, 100}, {250, 150}},
        {"maximum size", PHImageManagerMaximumSize, {1000, 600}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set to a value the request must not return, so that the 0 checked below can only come
        // from the call.
        PHImageRequestID id = -1;
        const auto calls = requestOther(asset, row.target, &id);
        EXPECT_EQ(id, 0);
        ASSERT_EQ(calls.size(), 1u); // before requestImage returned
        ASSERT_TRUE(calls[0].image);
        EXPECT_FALSE(calls[0].error);
        EXPECT_EQ(calls[0].image->size(), row.expected);
        EXPECT_EQ(calls[0].info, makeInfo(false, false, 0, false, nullptr));
    }
}

TEST_F(ImageManagerTest, FileAssetFailuresGiveTheUnknownError)
{
    Asset loads(AssetData(quadrantImage(100, 100), "ok"));
    Asset missing(AssetData(nullptr, "missing"));
    // The larger side decides here as well, so each bad size has a larger side that can't be used:
    // -10 for {-10, -20}, and 1e19, which is above the signed 64-bit limit of about 9.2e18. Both
    // sides of the last row are below the range, since one valid side would win.
    struct Row {
        const char* name;
        const Asset& asset;
        CGSize target;
    } rows[] = {
        {"file does not load", missing, {100, 100}}, {"zero size", loads, {0, 0}},
        {"negative size", loads, {-10, -20}},        {"NaN", loads, {NAN, NAN}},
        {"infinite", loads, {INFINITY, 10}},         {"beyond 64 bits", loads, {1e19, 10}},
        {"below 64 bits", loads, {-1e19, -1e19}},
    };
    std::shared_ptr<NSError> seen;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PHImageRequestID id = -1;
        const auto calls = requestOther(row.asset, row.target, &id);
        EXPECT_EQ(id, 0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].image);
        ASSERT_TRUE(calls[0].error);
        EXPECT_EQ(calls[0].error->domain(), "ResultUserInfo");
        EXPECT_EQ(calls[0].error->code(), 0);
        EXPECT_TRUE(calls[0].error->userInfo().empty());
        // Comparing shared pointers checks identity, not equal content. The first row has nothing
        // to compare with.
        if (seen) {
            EXPECT_EQ(calls[0].error, seen); // one object, every time
        }
        seen = calls[0].error;
        // A failure leaves the three flags absent, where a successful file request reports them as
        // false. Only the request id and the error are set.
        EXPECT_EQ(calls[0].info, makeInfo(std::nullopt, std::nullopt, 0, std::nullopt, seen));
    }
}

TEST_F(ImageManagerTest, LibraryAssetDeliveriesArePassedOn)
{
    AssetData stored(quadrantImage(1200, 800), "lib");
    PHAsset::Record record;
    record.localIdentifier = "L/L0/001";
    record.mediaType = PHAssetMediaType::image;
    record.pixelWidth = 1200;
    record.pixelHeight = 800;
    // The file behind an AssetData serves as the library asset's original, so this request has
    // something real to decode.
    record.originalPath = stored.url()->path();
    Asset present(std::make_shared<PHAsset>(record));
    record.localIdentifier = "M/L0/001";
    // Nothing creates this file, so loading it has to fail.
    record.originalPath = (tmp_.path() / "gone.jpg").string();
    Asset gone(std::make_shared<PHAsset>(record));

    Collector<Call> calls;
    auto handler = [&](const ImageResult& r, const Info& info) { calls.add({r.image(), r.error(), info}); };
    auto waitFor = [&](std::size_t n) { return calls.waitForCount(n); };

    const auto id = manager_->requestImage(present, {600, 600}, PHImageContentMode::aspectFit,
                                           manager_->defaultImageRequestOption(), handler);
    // Library requests get a positive id, which sets them apart from the 0 of file assets.
    EXPECT_GT(id, 0);
    // A preview flagged as degraded comes first, then the final image. Fitting 1200 x 800 into 600
    // x 600 scales by the smaller of 0.5 and 0.75, giving 600 x 400.
    auto seen = waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].info.resultIsDegraded, true);
    EXPECT_EQ(seen[1].info, makeInfo(false, false, id, std::nullopt, nullptr));
    ASSERT_TRUE(seen[1].image);
    EXPECT_EQ(seen[1].image->size(), (CGSize{600, 400}));

    const auto failing = manager_->requestImage(gone, {100, 100}, PHImageContentMode::aspectFit,
                                                manager_->defaultImageRequestOption(), handler);
    // The collector still holds the first two calls, so the failing request adds just one: an
    // error, with no preview before it.
    seen = waitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].image);
    ASSERT_TRUE(seen[2].error);
    EXPECT_EQ(seen[2].error->domain(), PHPhotosErrorDomain);
    EXPECT_EQ(seen[2].info.error, seen[2].error); // the platform's own error
    EXPECT_EQ(seen[2].info.requestId, failing);
}

TEST_F(ImageManagerTest, CachingPassesOnlyLibraryAssets)
{
    AssetData first(quadrantImage(400, 400), "c1");
    AssetData second(quadrantImage(400, 400), "c2");
    // Wraps the file of an AssetData as a library asset with the same identifier, so the test has
    // both kinds of asset under one id.
    auto library = [](const AssetData& data) {
        PHAsset::Record record;
        record.localIdentifier = data.localIdentifier();
        record.mediaType = PHAssetMediaType::image;
        record.pixelWidth = 400;
        record.pixelHeight = 400;
        record.originalPath = data.url()->path();
        return Asset(std::make_shared<PHAsset>(record));
    };
    const std::vector<Asset> assets{library(first), Asset(second), library(second)};
    const CGSize size{100, 100};
    manager_->startCachingImages(assets, size, PHImageContentMode::aspectFit, manager_->defaultImageRequestOption());
    // Two images of 100 x 100 pixels at 4 bytes each cost 80000. The sources are square, so
    // fitting them into the size leaves no side shorter.
    const std::size_t two = 2 * 100 * 100 * 4;
    // Caching runs in the background, hence the wait for at least this cost; the check after it
    // catches a third image.
    waitUntil([&] { return manager_->cachedCost() >= two; });
    EXPECT_EQ(manager_->cachedCost(), two); // the two library assets, not the file one

    // This file asset has the identifier of a library asset that is cached at this very size, so a
    // match by identifier alone would wrongly drop it.
    manager_->stopCachingImages(std::vector<Asset>{Asset(first)}, size, PHImageContentMode::aspectFit,
                                manager_->defaultImageRequestOption());
    EXPECT_EQ(manager_->cachedCost(), two); // a file asset names nothing in the cache
    // The same assets, size, mode and options as at the start, and the cost must be 0 as soon as
    // the call returns, without a wait.
    manager_->stopCachingImages(assets, size, PHImageContentMode::aspectFit, manager_->defaultImageRequestOption());
    EXPECT_EQ(manager_->cachedCost(), 0u);
}

TEST(ResultUserInfo, ParsesTheResultDictionary)
{
    auto error = NSError::errorWithDomain("E", 5);
    // A value counts only if it has the type its key calls for: the number 1 reads as true, but
    // the text "1" is not converted and leaves the field absent, as does a number in place of the
    // error.
    struct Row {
        const char* name;
        PHImageResultInfo dictionary;
        Info expected;
    } rows[] = {
        {"empty", {}, Info()},
        {"degraded with id",
         {{PHImageResultIsDegradedKey, NSNumber::numberWithInt(1)},
          {PHImageResultRequestIDKey, NSNumber::numberWithInt(7)}},
         makeInfo(std::nullopt, true, 7, std::nullopt, nullptr)},
        {"all five",
         {{PHImageResultIsInCloudKey, NSNumber::numberWithBool(false)},
          {PHImageResultIsDegradedKey, NSNumber::numberWithBool(false)},
          {PHImageResultRequestIDKey, NSNumber::numberWithLongLong(-3)},
          {PHImageCancelledKey, NSNumber::numberWithBool(true)},
          {PHImageErrorKey, error}},
         makeInfo(false, false, -3, true, error)},
        {"text under a number key", {{PHImageResultIsDegradedKey, NSString::stringWithString("1")}}, Info()},
        {"number under the error key", {{PHImageErrorKey, NSNumber::numberWithInt(1)}}, Info()},
        {"unknown keys ignored", {{"other", NSNumber::numberWithInt(1)}}, Info()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Info(row.dictionary), row.expected);
    }
}

TEST(ResultUserInfo, EqualityAgreesWithHashing)
{
    // Each entry must differ from all others, including pairs that are easy to confuse: false
    // against absent, and two errors of one domain with different codes.
    const std::vector<Info> values{
        Info(),
        makeInfo(std::nullopt, std::nullopt, 1, std::nullopt, nullptr),
        makeInfo(std::nullopt, std::nullopt, 2, std::nullopt, nullptr),
        makeInfo(true, std::nullopt, std::nullopt, std::nullopt, nullptr),
        makeInfo(false, std::nullopt, std::nullopt, std::nullopt, nullptr),
        makeInfo(std::nullopt, false, std::nullopt, std::nullopt, nullptr),
        makeInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, NSError::errorWithDomain("E", 1)),
        makeInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, NSError::errorWithDomain("E", 2)),
    };
    std::vector<std::vector<Info>> classes;
    for (const auto& value : values) {
        classes.push_back({value, value});
    }
    // Equal errors that are different objects, and the same fields built twice.
    classes.push_back({makeInfo(true, false, 9, false, NSError::errorWithDomain("E", 1)),
                       makeInfo(true, false, 9, false, NSError::errorWithDomain("E", 1))});
    // Index 1 is the entry with request id 1, so this one, built separately, has to equal it.
    // Reordering the values above would break the match.
    classes[1].push_back(makeInfo(std::nullopt, std::nullopt, 1, std::nullopt, nullptr));
    EXPECT_TRUE(equalityClassesAgreeWithHash(classes, [](const Info& i) { return i.hashValue(); }));
    EXPECT_TRUE(equalityClassesAgreeWithHash(classes, std::hash<Info>()));
}

TEST(PhotoLibraryImageManager, DefaultsAndShared)
{
    PhotoLibraryImageManager manager;
    auto first = manager.defaultImageRequestOption();
    auto second = manager.defaultImageRequestOption();
    // Each call gives a new object, so a caller can change its options without affecting
    // another's; the contents are equal all the same.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isEqual(second.get()));
    EXPECT_TRUE(first->isNetworkAccessAllowed());
    EXPECT_EQ(first->version(), PHImageRequestOptionsVersion::current);
    EXPECT_EQ(first->deliveryMode(), PHImageRequestOptions().deliveryMode());
    EXPECT_EQ(manager.defaultImageContentMode(), PHImageContentMode::aspectFill);

    // The vector has its full size before the threads start, so each thread writes to a slot of
    // its own that never moves, and no lock is needed.
    std::vector<std::shared_ptr<PhotoLibraryImageManager>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot] { slot = PhotoLibraryImageManager::shared(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& s : seen) {
        EXPECT_EQ(s, seen[0]);
    }
    auto replacement = std::make_shared<PhotoLibraryImageManager>();
    std::weak_ptr<PhotoLibraryImageManager> old = seen[0];
    // The test's own eight references have to go first, or the old instance would outlive its
    // replacement and the weak pointer would not expire.
    seen.clear();
    PhotoLibraryImageManager::setShared(replacement);
    EXPECT_EQ(PhotoLibraryImageManager::shared(), replacement);
    EXPECT_TRUE(old.expired()); // the old instance is released
}

TEST(ImageResult, ImageOfAFailureIsAbsent)
{
    ImageResult failure(ImageResult::failure{NSError::errorWithDomain("E", 1)});
    EXPECT_FALSE(failure.image());
    auto image = quadrantImage(2, 2);
    // The very object put in comes out again, since the comparison is between pointers.
    EXPECT_EQ(ImageResult(ImageResult::success{image}).image(), image);
}

} // namespace
