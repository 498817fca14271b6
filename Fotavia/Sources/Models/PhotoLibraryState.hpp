#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/PhotoLibrary.hpp"
#include "Foundation/Hasher.hpp"
#include "Photos/PhotosTypes.hpp"

#include <optional>

namespace Fotavia {

// The record a library manager keeps and its host observes. Built with the platform's current
// read-write status (asking nobody), no snapshot and not loading.
struct FOTAVIA_EXPORT PhotoLibraryState {
    PhotoLibraryState();

    std::optional<PhotoLibrary> photoLibrary;
    PHAuthorizationStatus authorizationStatus;
    bool isLoading = false;

    bool operator==(const PhotoLibraryState&) const = default;
    // Presence byte and the snapshot's own feed, the status as a word, the flag as a byte.
    void hashInto(vistello::Hasher& hasher) const;
    std::size_t hashValue() const { return vistello::hashValueOf(*this); }
};

} // namespace Fotavia

template <> struct std::hash<Fotavia::PhotoLibraryState> {
    std::size_t operator()(const Fotavia::PhotoLibraryState& state) const { return state.hashValue(); }
};
