/*
 * Checks that the class-level photo calls are passed on to whichever PHPlatform is installed at
 * the time. A recording backend notes each call as a string, with some of its arguments, and gives
 * fixed answers; the test then compares answers and notes. The installed backend is shared state,
 * so the test keeps the one it replaces and puts it back at the end.
 */
#include "PhotoTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

class RecordingPlatform : public PHPlatform {
public:
    PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel level) override
    {
        calls.push_back("status " + std::to_string(static_cast<int>(level)));
        return PHAuthorizationStatus::limited;
    }
    void requestAuthorizationForAccessLevel(PHAccessLevel, std::function<void(PHAuthorizationStatus)> handler) override
    {
        calls.push_back("request");
        // The handler runs before this call returns, which lets the test read the captured answer
        // on the next line without waiting.
        handler(PHAuthorizationStatus::authorized);
    }
    std::shared_ptr<PHPhotoLibrary> sharedPhotoLibrary() override
    {
        calls.push_back("shared");
        return library;
    }
    std::shared_ptr<PHFetchResult<PHAssetCollection>>
    fetchAssetCollectionsWithType(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                  const std::shared_ptr<PHFetchOptions>&) override
    {
        calls.push_back("collections " + std::to_string(static_cast<std::int64_t>(type)) + " " +
                        std::to_string(static_cast<std::int64_t>(subtype)));
        return std::make_shared<PHFetchResult<PHAssetCollection>>();
    }
    std::shared_ptr<PHFetchResult<PHAsset>>
    fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& c,
                                 const std::shared_ptr<PHFetchOptions>&) override
    {
        // The collection is dereferenced, so it must not be null; the options are ignored, so the
        // test may pass nullptr for them.
        calls.push_back("assets " + c->localIdentifier());
        return std::make_shared<PHFetchResult<PHAsset>>();
    }

    std::vector<std::string> calls;
    std::shared_ptr<PHPhotoLibrary> library = std::make_shared<PHPhotoLibrary>();
};

TEST(PHPlatform, ClassOperationsGoThroughTheInstalledBackend)
{
    auto platform = std::make_shared<RecordingPlatform>();
    auto previous = PHPlatform::install(platform);

    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::readWrite),
              PHAuthorizationStatus::limited);
    PHAuthorizationStatus answered = PHAuthorizationStatus::notDetermined;
    PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel::readWrite,
                                                       [&](PHAuthorizationStatus s) { answered = s; });
    EXPECT_EQ(answered, PHAuthorizationStatus::authorized);
    EXPECT_EQ(PHPhotoLibrary::sharedPhotoLibrary(), platform->library);
    PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionType::album, PHAssetCollectionSubtype::any,
                                                     nullptr);
    PHAsset::fetchAssetsInAssetCollection(
        std::make_shared<PHAssetCollection>(PHAssetCollection::Record{"c1", {}, {}, {}}), nullptr);
    // Order counts as well as content. The numbers are the raw enum values: readWrite is 2, album
    // is 1, and any is the largest signed 64-bit integer.
    EXPECT_EQ(platform->calls, (std::vector<std::string>{"status 2", "request", "shared",
                                                         "collections 1 9223372036854775807", "assets c1"}));

    // install returns the backend it replaces, so this line both restores the earlier one and
    // proves that the recorder was still in place.
    EXPECT_EQ(PHPlatform::install(previous), platform);
}

} // namespace
