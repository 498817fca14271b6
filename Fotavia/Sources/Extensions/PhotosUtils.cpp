/*
 * Treats limited access as good enough to read the library, and asks the platform for its status
 * at the read-write level.
 */
#include "Fotavia/Extensions/PhotosUtils.hpp"

#include "Photos/PHPhotoLibrary.hpp"

namespace Fotavia {

bool allowsAccess(PHAuthorizationStatus status)
{
    return status == PHAuthorizationStatus::authorized || status == PHAuthorizationStatus::limited;
}

PHAuthorizationStatus readWriteAuthorizationStatus()
{
    return PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel::readWrite);
}

} // namespace Fotavia
