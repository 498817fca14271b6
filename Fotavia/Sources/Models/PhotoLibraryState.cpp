/*
 * Captures the platform's read-write status at construction and hashes the fields in the order the
 * defaulted equality compares them.
 */
#include "Fotavia/Models/PhotoLibraryState.hpp"

#include "Fotavia/Extensions/PhotosUtils.hpp"

using vistello::Hasher;

namespace Fotavia {

PhotoLibraryState::PhotoLibraryState() : authorizationStatus(readWriteAuthorizationStatus()) {}

void PhotoLibraryState::hashInto(Hasher& hasher) const
{
    // The leading byte keeps a missing snapshot apart from a present one.
    if (photoLibrary) {
        hasher.combineByte(1);
        photoLibrary->hashInto(hasher);
    } else {
        hasher.combineByte(0);
    }
    hasher.combineWord(static_cast<std::uint64_t>(authorizationStatus));
    hasher.combine(isLoading);
}

} // namespace Fotavia
