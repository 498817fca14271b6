#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/PhotoLibrary.hpp"
#include "Photos/PhotosTypes.hpp"

#include <concepts>
#include <optional>

namespace Fotavia {

// What the library manager needs of the state record it keeps: the snapshot, the authorisation status
// and the loading flag as readable and writable members, and construction without arguments. The
// manager hands out copies, so the type is copyable too.
template <class State>
concept PhotoLibraryStateProtocol =
    std::default_initializable<State> && std::copyable<State> &&
    requires(State state, const State& constState, std::optional<Fotavia::PhotoLibrary> library) {
        {
            constState.photoLibrary
        } -> std::convertible_to<std::optional<Fotavia::PhotoLibrary>>;
        state.photoLibrary = library;
        {
            constState.authorizationStatus
        } -> std::convertible_to<PHAuthorizationStatus>;
        state.authorizationStatus = PHAuthorizationStatus::authorized;
        {
            constState.isLoading
        } -> std::convertible_to<bool>;
        state.isLoading = true;
    };

} // namespace Fotavia
