#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Photos/PhotosTypes.hpp"

namespace Fotavia {

// Whether a status lets the framework read the library: authorized and limited only.
FOTAVIA_EXPORT bool allowsAccess(PHAuthorizationStatus status);

// The platform's current status at the read-write access level; asks nobody.
FOTAVIA_EXPORT PHAuthorizationStatus readWriteAuthorizationStatus();

} // namespace Fotavia
