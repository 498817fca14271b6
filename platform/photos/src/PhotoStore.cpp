/*
 * Refuses each open request: it sets the error to code 3300 with the path and returns null.
 */
#include "PhotoStore.hpp"

std::shared_ptr<PHPhotoLibrary> openPhotoStoreLibrary(const std::string& path, bool, std::shared_ptr<NSError>& error)
{
    error = NSError::errorWithDomain("PHPhotosErrorDomain", 3300,
                                     {{NSLocalizedDescriptionKey, "photo library " + path + ": not available yet"}});
    return nullptr;
}
