/*
 * Provides the library's static entry points and the behaviour of a library that has no store.
 * Authorization and the shared library come from the current PHPlatform, while opening a path goes
 * to the photo store. The instance methods answer with empty results or refusals. The remaining
 * statics work out the application identifier and the default library path from overrides,
 * environment variables and fallbacks, in that order.
 */
#include "Photos/PHPhotoLibrary.hpp"

#include "Foundation/Mutex.hpp"
#include "Foundation/NSString.hpp"
#include "PhotoStore.hpp"
#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHFetchResult.hpp"
#include "Photos/PHPlatform.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

using vistello::asciiUppercase;
using vistello::Guarded;

// The base class is an empty library with no store: doubles override what they script.

PHAuthorizationStatus PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel level)
{
    return PHPlatform::current()->authorizationStatusForAccessLevel(level);
}

void PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel level,
                                                        std::function<void(PHAuthorizationStatus)> handler)
{
    PHPlatform::current()->requestAuthorizationForAccessLevel(level, std::move(handler));
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::sharedPhotoLibrary()
{
    return PHPlatform::current()->sharedPhotoLibrary();
}

void PHPhotoLibrary::registerChangeObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver>&) {}

void PHPhotoLibrary::unregisterChangeObserver(const PHPhotoLibraryChangeObserver*) {}

// The change block is not run; the caller only gets the error back.
std::shared_ptr<NSError> PHPhotoLibrary::performChangesAndWait(const std::function<void(PHChangeRequest&)>&)
{
    return NSError::errorWithDomain("PHPhotosErrorDomain", 3300,
                                    {{NSLocalizedDescriptionKey, std::string("this library cannot be edited")}});
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatusForApplication(const std::string&)
{
    return PHAuthorizationStatus::notDetermined;
}

// Answers at once, on the calling thread and before returning. Nothing is recorded, so the status
// query above still says notDetermined afterwards.
void PHPhotoLibrary::requestAuthorizationForApplication(const std::string&,
                                                        std::function<void(PHAuthorizationStatus)> handler)
{
    if (handler) {
        handler(PHAuthorizationStatus::denied);
    }
}

std::map<std::string, PHAuthorizationStatus> PHPhotoLibrary::authorizationRecords()
{
    return {};
}

std::shared_ptr<PHFetchResult<PHAssetCollection>>
PHPhotoLibrary::fetchAssetCollections(PHAssetCollectionType, PHAssetCollectionSubtype,
                                      const std::shared_ptr<PHFetchOptions>&)
{
    return std::make_shared<PHFetchResult<PHAssetCollection>>();
}

std::shared_ptr<PHFetchResult<PHAsset>>
PHPhotoLibrary::fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>&,
                                             const std::shared_ptr<PHFetchOptions>&)
{
    return std::make_shared<PHFetchResult<PHAsset>>();
}

std::shared_ptr<PHFetchResult<PHAsset>> PHPhotoLibrary::fetchAllAssets()
{
    return std::make_shared<PHFetchResult<PHAsset>>();
}

std::vector<PHPhotoLibrary::DeletedAsset> PHPhotoLibrary::recentlyDeletedAssets()
{
    return {};
}

// Filters everything fetchAllAssets() returns, ignoring ASCII case: "ab3" finds "AB3F". An empty
// prefix matches each asset. Several matches may come back, so a caller that wants one asset must
// check the count.
std::vector<std::shared_ptr<PHAsset>> PHPhotoLibrary::assetsWithLocalIdentifierPrefix(const std::string& prefix)
{
    const std::string wanted = asciiUppercase(prefix);
    std::vector<std::shared_ptr<PHAsset>> found;
    fetchAllAssets()->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& a, std::int64_t, bool&) {
        if (asciiUppercase(a->localIdentifier()).starts_with(wanted)) {
            found.push_back(a);
        }
    });
    // Sorting makes the order independent of the fetch order; it compares identifiers as they are,
    // with case.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a->localIdentifier() < b->localIdentifier(); });
    return found;
}

std::uint64_t PHPhotoLibrary::libraryVersion()
{
    return 0;
}

std::string PHPhotoLibrary::libraryPath() const
{
    return {};
}

namespace {

// A function-local static is built on first use, so the override can be set even while other
// globals are being initialized.
Guarded<std::string>& identifierOverride()
{
    static Guarded<std::string> id;
    return id;
}

} // namespace

// Setting an empty string removes the override, because the lookup treats empty as unset.
void PHPhotoLibrary::setApplicationIdentifier(std::string identifier)
{
    *identifierOverride().lock() = std::move(identifier);
}

std::string PHPhotoLibrary::applicationIdentifier()
{
    // The string is copied under the lock, which is released before the copy is tested and
    // returned.
    if (auto id = *identifierOverride().lock(); !id.empty()) {
        return id;
    }
    if (const char* env = std::getenv("PHOTO_LIBRARY_APP_ID"); env && *env) {
        return env;
    }
    std::error_code ec;
    // The error_code overload keeps a failed read from throwing; the lookup then ends at
    // "unknown".
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.filename().empty()) {
        return exe.filename().string();
    }
    return "unknown";
}

// PHOTO_LIBRARY names the library folder itself and is used unchanged. The other sources only give
// a base: HOME=/home/u leads to "/home/u/.local/share/photo-library". Variables set to an empty
// string count as unset.
std::string PHPhotoLibrary::defaultLibraryPath()
{
    if (const char* env = std::getenv("PHOTO_LIBRARY"); env && *env) {
        return env;
    }
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        // With no usable variable the library path is relative to the working directory.
        base = ".";
    }
    return (base / "photo-library").string();
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::openLibraryAtPath(const std::string& path, bool create,
                                                                  std::shared_ptr<NSError>& error)
{
    return openPhotoStoreLibrary(path, create, error);
}
