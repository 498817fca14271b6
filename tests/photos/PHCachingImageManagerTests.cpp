/*
 * Requests images from PHCachingImageManager and checks what reaches the result handler: how many
 * deliveries, in what order, with which size, flags or error. The fixture writes one large JPEG
 * and hands out assets that point to it. A Recorder collects the deliveries, which may come from
 * other threads, and lets a test wait for the last one or look at what has come so far. The tests
 * lean on one rule, that each request ends with exactly one last delivery, be it an image, an
 * error or a cancellation.
 */
#include "Foundation/NSError.hpp"
#include "Foundation/NSNumber.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "PhotoTestSupport.hpp"
#include "Photos/PHCachingImageManager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using vistello::encodeJPEG;

namespace {

// One call of a result handler, with readers for the values in its info dictionary.
struct Delivery {
    std::shared_ptr<UIImage> image;
    std::optional<PHImageResultInfo> info;

    // A missing dictionary or key reads as false, so a test can ask for a flag without checking
    // that it is there.
    bool flag(const std::string& key) const
    {
        if (!info || !info->count(key)) {
            return false;
        }
        return std::static_pointer_cast<NSNumber>(info->at(key))->boolValue();
    }
    // Needs a delivery that has an info dictionary with the request ID in it; there is no fallback
    // as in flag.
    std::int32_t requestID() const
    {
        return std::static_pointer_cast<NSNumber>(info->at(PHImageResultRequestIDKey))->intValue();
    }
    std::shared_ptr<NSError> error() const
    {
        if (!info || !info->count(PHImageErrorKey)) {
            return nullptr;
        }
        return std::dynamic_pointer_cast<NSError>(info->at(PHImageErrorKey));
    }
    // More can follow only a degraded image. A delivery without an image is an error or a
    // cancellation and ends the request, whatever its flags say.
    bool isLast() const { return !flag(PHImageResultIsDegradedKey) || !image; }
};

// Records deliveries; waits (with a deadline, only against hanging) for the last one.
class Recorder {
public:
    // The handler keeps a pointer to this recorder, so the recorder must live until the request
    // has made its last delivery.
    PHImageResultHandler handler()
    {
        return [this](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo> info) {
            deliveries_.add({std::move(image), std::move(info)});
        };
    }
    std::vector<Delivery> waitForLast()
    {
        return deliveries_.waitUntil(
            [](const std::vector<Delivery>& all) { return !all.empty() && all.back().isLast(); });
    }
    // Does not wait: right after a request it shows what was delivered before the call returned.
    std::vector<Delivery> now() const { return deliveries_.items(); }

private:
    Collector<Delivery> deliveries_;
};

class PHCachingImageManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::uint8_t> pixels(1200 * 800 * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // A changing pattern with values from 0 to 250 rather than one flat colour.
            pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
        }
        auto jpeg = encodeJPEG(CGImage(1200, 800, 1200 * 4, std::move(pixels)), 0.9);
        ASSERT_TRUE(jpeg);
        path_ = (scratch_.path() / "big.jpg").string();
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }

    // The identifier can vary while the file stays the same, which gives distinct assets without
    // more pictures. An empty path stands for the big JPEG.
    std::shared_ptr<PHAsset> asset(const std::string& id = "A/L0/001", std::string path = {})
    {
        PHAsset::Record record;
        record.localIdentifier = id;
        record.mediaType = PHAssetMediaType::image;
        record.pixelWidth = 1200;
        record.pixelHeight = 800;
        record.originalPath = path.empty() ? path_ : path;
        return std::make_shared<PHAsset>(record);
    }

    static std::shared_ptr<PHImageRequestOptions> options(PHImageRequestOptionsDeliveryMode mode)
    {
        auto o = std::make_shared<PHImageRequestOptions>();
        o->setDeliveryMode(mode);
        return o;
    }

    // Members are destroyed in reverse order, so the manager is let go before the folder with its
    // pictures is removed.
    ScratchFolder scratch_;
    std::string path_;
    std::shared_ptr<PHCachingImageManager> manager_ = std::make_shared<PHCachingImageManager>();
};

TEST_F(PHCachingImageManagerTest, OpportunisticGivesDegradedThenFinal)
{
    Recorder recorder;
    const auto id =
        manager_->requestImageForAsset(asset(), {600, 600}, PHImageContentMode::aspectFit,
                                       options(PHImageRequestOptionsDeliveryMode::opportunistic), recorder.handler());
    const auto deliveries = recorder.waitForLast();
    // Exactly two: a quick small image, then the real one.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[0].flag(PHImageResultIsDegradedKey));
    ASSERT_TRUE(deliveries[0].image);
    // The full answer is 600 wide, so the degraded one must really be smaller and not just carry
    // the flag.
    EXPECT_LT(deliveries[0].image->cgImage()->width(), 600u);
    EXPECT_FALSE(deliveries[1].flag(PHImageResultIsDegradedKey));
    ASSERT_TRUE(deliveries[1].image);
    // 1200 x 800 fitted into 600 x 600 is scaled by 0.5, the smaller of 0.5 and 0.75.
    EXPECT_EQ(deliveries[1].image->size(), (CGSize{600, 400}));
    for (const auto& d : deliveries) {
        EXPECT_EQ(d.requestID(), id);
    }
}

TEST_F(PHCachingImageManagerTest, TargetSizeAndContentModeGiveThePixelSize)
{
    struct Row {
        const char* name;
        CGSize target;
        PHImageContentMode mode;
        // For 300 x 300 the two scales are 300/1200 = 0.25 and 300/800 = 0.375. Fit takes the
        // smaller and gives 300 x 200, fill takes the larger and gives 450 x 300. Neither
        // enlarges: a target of 5000 still gives 1200 x 800.
        CGSize expected;
    } rows[] = {
        {"fit square", {300, 300}, PHImageContentMode::aspectFit, {300, 200}},
        {"fill square", {300, 300}, PHImageContentMode::aspectFill, {450, 300}},
        {"fill wide", {600, 100}, PHImageContentMode::aspectFill, {600, 400}},
        {"maximum size", PHImageManagerMaximumSize, PHImageContentMode::aspectFit, {1200, 800}},
        {"larger than the original", {5000, 5000}, PHImageContentMode::aspectFit, {1200, 800}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        manager_->requestImageForAsset(asset(), row.target, row.mode,
                                       options(PHImageRequestOptionsDeliveryMode::highQualityFormat),
                                       recorder.handler());
        const auto deliveries = recorder.waitForLast();
        // The high quality mode leaves out the degraded image, so the only delivery is the final
        // one.
        ASSERT_EQ(deliveries.size(), 1u);
        ASSERT_TRUE(deliveries[0].image);
        EXPECT_EQ(deliveries[0].image->size(), row.expected);
    }
}

TEST_F(PHCachingImageManagerTest, FailuresAreDeliveredWithAnError)
{
    struct Row {
        const char* name;
        std::string path;
        CGSize target;
        // The first two rows have a good target and a bad path, the others a good path and a bad
        // target, so each error code can have only one cause.
        std::int64_t code;
    } rows[] = {
        {"missing original", (scratch_.path() / "gone.jpg").string(), {100, 100}, PHPhotosErrorInvalidResource},
        {"not an image", scratch_.path().string(), {100, 100}, PHPhotosErrorInvalidResource},
        {"NaN target", path_, {NAN, 100}, PHPhotosErrorInvalidParameter},
        {"infinite target", path_, {INFINITY, 100}, PHPhotosErrorInvalidParameter},
        {"zero target", path_, {0, 0}, PHPhotosErrorInvalidParameter},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        manager_->requestImageForAsset(asset("X/L0/001", row.path), row.target, PHImageContentMode::aspectFit, nullptr,
                                       recorder.handler());
        const auto deliveries = recorder.waitForLast();
        // A failure is delivered once, with no degraded image before it, even though the options
        // are left out here.
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_FALSE(deliveries[0].image);
        ASSERT_TRUE(deliveries[0].error());
        EXPECT_EQ(deliveries[0].error()->domain(), PHPhotosErrorDomain);
        EXPECT_EQ(deliveries[0].error()->code(), row.code);
    }
}

TEST_F(PHCachingImageManagerTest, CancellingOneOfTwoSharedRequestsLeavesTheOther)
{
    // Both requests ask for the same asset, size, mode and options, so that they can share one
    // decode.
    auto hq = options(PHImageRequestOptionsDeliveryMode::highQualityFormat);
    Recorder cancelled, kept;
    const auto first = manager_->requestImageForAsset(asset(), PHImageManagerMaximumSize, PHImageContentMode::aspectFit,
                                                      hq, cancelled.handler());
    manager_->requestImageForAsset(asset(), PHImageManagerMaximumSize, PHImageContentMode::aspectFit, hq,
                                   kept.handler());
    manager_->cancelImageRequest(first);
    manager_->cancelImageRequest(first); // a second cancel does nothing

    const auto keptDeliveries = kept.waitForLast();
    ASSERT_EQ(keptDeliveries.size(), 1u);
    EXPECT_TRUE(keptDeliveries[0].image);
    // The shared decode has delivered; the cancelled request got its cancellation and nothing else.
    const auto cancelledDeliveries = cancelled.now();
    // One delivery in spite of two cancels, so the second found nothing left to end.
    ASSERT_EQ(cancelledDeliveries.size(), 1u);
    EXPECT_FALSE(cancelledDeliveries[0].image);
    EXPECT_TRUE(cancelledDeliveries[0].flag(PHImageCancelledKey));
    EXPECT_EQ(cancelledDeliveries[0].requestID(), first);
}

TEST_F(PHCachingImageManagerTest, AHandlerMayCancelItsOwnRequestFromInsideADelivery)
{
    // The cancellation comes at once, nested in the delivery that asked for it, and nothing after it.
    struct Row {
        const char* name;
        bool otherSizeCached; // the degraded image then comes on the requesting thread, before the decode
    };
    for (const Row& row : {Row{"degraded image from the decode, on a worker", false},
                           Row{"quick image of another size, on the requesting thread", true}}) {
        SCOPED_TRACE(row.name);
        // Without this, the second pass would find the 600 x 600 image left by the first and get
        // it at once as a final one, with nothing to cancel.
        manager_->stopCachingImagesForAllAssets();
        auto a = asset();
        if (row.otherSizeCached) {
            // A synchronous request has delivered by the time it returns, so the 300 x 200 image
            // is ready before the real request starts.
            auto sync = options(PHImageRequestOptionsDeliveryMode::highQualityFormat);
            sync->setSynchronous(true);
            Recorder primer;
            manager_->requestImageForAsset(a, {300, 300}, PHImageContentMode::aspectFit, sync, primer.handler());
            ASSERT_EQ(primer.now().size(), 1u);
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Delivery> got;
        const auto handler = [&, manager = manager_.get()](std::shared_ptr<UIImage> image,
                                                           std::optional<PHImageResultInfo> info) {
            Delivery delivery{std::move(image), std::move(info)};
            // Only the first delivery cancels. The cancellation calls this same handler again, and
            // that inner call must not cancel once more.
            bool first = false;
            {
                // The lock ends with this block, before the cancel. The nested call takes the same
                // mutex on the same thread and would block for good if it were still held.
                std::lock_guard lock(mutex);
                got.push_back(delivery);
                first = got.size() == 1;
            }
            if (first) {
                manager->cancelImageRequest(delivery.requestID());
            }
            changed.notify_all();
        };
        manager_->requestImageForAsset(a, {600, 600}, PHImageContentMode::aspectFit,
                                       options(PHImageRequestOptionsDeliveryMode::opportunistic), handler);
        {
            std::unique_lock lock(mutex);
            // Waits for the degraded image and the cancellation; the 30 seconds matter only if one
            // never comes.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= 2; }));
        }
        // Another request of the same image ends only after the first one's decode has ended or was dropped.
        Recorder after;
        manager_->requestImageForAsset(a, {600, 600}, PHImageContentMode::aspectFit,
                                       options(PHImageRequestOptionsDeliveryMode::highQualityFormat), after.handler());
        ASSERT_TRUE(after.waitForLast().back().image);

        std::lock_guard lock(mutex);
        // Still two after the later request has finished, so the cancelled one did not deliver its
        // final image as well.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0].flag(PHImageResultIsDegradedKey));
        EXPECT_TRUE(got[0].image);
        EXPECT_TRUE(got[1].flag(PHImageCancelledKey));
        EXPECT_FALSE(got[1].image);
    }
}

TEST_F(PHCachingImageManagerTest, CachedImageIsDeliveredOnceBeforeTheCallReturns)
{
    auto a = asset();
    manager_->startCachingImagesForAssets({a}, {300, 300}, PHImageContentMode::aspectFit, nullptr);
    // Caching runs in the background, and a cost other than 0 shows that the image has arrived.
    waitUntil([&] { return manager_->cachedCost() != 0; });
    // The cost is the size of the pixels: 300 x 200 at 4 bytes each, 240,000 bytes.
    ASSERT_EQ(manager_->cachedCost(), 300u * 200u * 4u);

    Recorder recorder;
    manager_->requestImageForAsset(a, {300, 300}, PHImageContentMode::aspectFit, nullptr, recorder.handler());
    // Read without waiting, so the delivery must have been made inside the request call.
    const auto deliveries = recorder.now();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].flag(PHImageResultIsDegradedKey));
    EXPECT_EQ(deliveries[0].image->size(), (CGSize{300, 200}));

    // Asset, size, mode and options are the same as at the start, and the entry is dropped at
    // once.
    manager_->stopCachingImagesForAssets({a}, {300, 300}, PHImageContentMode::aspectFit, nullptr);
    EXPECT_EQ(manager_->cachedCost(), 0u);
}

TEST_F(PHCachingImageManagerTest, CacheDropsLeastRecentlyUsedAndSkipsLargeImages)
{
    // Synchronous requests fill the cache in a known order, which the eviction checks below depend
    // on.
    auto sync = options(PHImageRequestOptionsDeliveryMode::highQualityFormat);
    sync->setSynchronous(true);
    // 150 x 150 fitted gives 150 x 100 pixels, 60,000 bytes. With the limit at ten times that, an
    // entry is exactly a tenth of it and is still kept.
    const std::size_t entry = 150u * 100u * 4u;
    manager_->setCacheCostLimit(entry * 10); // room for ten such entries
    auto request = [&](const std::string& id, CGSize size) {
        Recorder r;
        manager_->requestImageForAsset(asset(id), size, PHImageContentMode::aspectFit, sync, r.handler());
    };
    for (int i = 0; i < 10; ++i) {
        request(std::to_string(i), {150, 150});
    }
    request("0", {150, 150}); // 0 is now the most recent, 1 the least
    EXPECT_EQ(manager_->cachedCost(), 10 * entry);
    // 300x200 is four entries' worth, over a tenth of the limit: delivered, not kept.
    request("big", {300, 300});
    EXPECT_EQ(manager_->cachedCost(), 10 * entry);
    // The eleventh entry pushes out 1, the least recently used, so the cost stays the same.
    request("10", {150, 150});
    EXPECT_EQ(manager_->cachedCost(), 10 * entry);

    // Tells whether an image is cached by asking for it without the synchronous option: a hit is
    // delivered before the call returns. A hit also makes the entry the most recent.
    auto hitNow = [&](const std::string& id) {
        Recorder r;
        const auto requestID =
            manager_->requestImageForAsset(asset(id), {150, 150}, PHImageContentMode::aspectFit,
                                           options(PHImageRequestOptionsDeliveryMode::highQualityFormat), r.handler());
        const bool hit = !r.now().empty();
        // A miss is cancelled so that its decode is not kept. Otherwise 1 would come back and push
        // out 2, which is checked next.
        manager_->cancelImageRequest(requestID);
        // The handler points to the local recorder, so the last delivery must have come before
        // this returns.
        r.waitForLast();
        return hit;
    };
    EXPECT_TRUE(hitNow("0"));
    EXPECT_FALSE(hitNow("1"));
    EXPECT_TRUE(hitNow("2"));
}

TEST_F(PHCachingImageManagerTest, VideoGivesItsFirstFrame)
{
    PHAsset::Record record;
    record.localIdentifier = "V/L0/001";
    record.mediaType = PHAssetMediaType::video;
    record.originalPath = IMAGEIO_TEST_DATA "/quad.mp4";
    Recorder recorder;
    manager_->requestImageForAsset(std::make_shared<PHAsset>(record), PHImageManagerMaximumSize,
                                   PHImageContentMode::aspectFit, nullptr, recorder.handler());
    const auto deliveries = recorder.waitForLast();
    ASSERT_FALSE(deliveries.empty());
    // With default options a degraded frame may come first, so only the last delivery is checked.
    EXPECT_TRUE(deliveries.back().image);
}

TEST_F(PHCachingImageManagerTest, ManyThreadsManyRequests)
{
    constexpr int kThreads = 4, kPerThread = 12;
    Collector<int> finals;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Four sizes and three identifiers give twelve different requests in twelve
                // rounds. Each thread goes through the same twelve, so the threads meet on the
                // same images.
                const double side = 100 + 50 * (i % 4);
                const auto id = manager_->requestImageForAsset(
                    asset("T" + std::to_string(i % 3)), {side, side}, PHImageContentMode::aspectFill, nullptr,
                    [&](std::shared_ptr<UIImage> image, std::optional<PHImageResultInfo> info) {
                        // Anything but a degraded image counts as last, including a cancellation,
                        // which comes without an image.
                        const bool degraded =
                            image && info && info->count(PHImageResultIsDegradedKey) &&
                            std::static_pointer_cast<NSNumber>(info->at(PHImageResultIsDegradedKey))->boolValue();
                        if (!degraded) {
                            finals.add(0);
                        }
                    });
                // Cancels about a fifth of the requests, at rounds that differ from thread to
                // thread. Some may already have finished, and the count must come out the same.
                if ((i + t) % 5 == 0) {
                    manager_->cancelImageRequest(id);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    constexpr std::size_t kRequests = kThreads * kPerThread;
    EXPECT_EQ(finals.waitForCount(kRequests, std::chrono::seconds(60)).size(), kRequests);
    // The wait ends as soon as 48 have come; this checks that there are no more than that.
    EXPECT_EQ(finals.count(), kRequests); // exactly one last delivery per request
}

TEST(PHImageRequestOptionsTest, DefaultsAndEquality)
{
    auto a = std::make_shared<PHImageRequestOptions>();
    auto b = std::make_shared<PHImageRequestOptions>();
    EXPECT_FALSE(a->isNetworkAccessAllowed());
    EXPECT_EQ(a->deliveryMode(), PHImageRequestOptionsDeliveryMode::opportunistic);
    // Two separate objects with the same settings are equal and share a hash; changing one setting
    // is enough to part them.
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    b->setNetworkAccessAllowed(true);
    EXPECT_FALSE(a->isEqual(b.get()));
}

} // namespace
