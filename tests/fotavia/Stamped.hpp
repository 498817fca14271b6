#pragma once

// Albums and snapshots stamped with a change are made by the framework's change processing alone (hosts
// cannot set lastPHChange); tests get them the way a host sees them, from a manager that has processed a
// scripted change.

#include "Fotavia/Fotavia.hpp"
#include "ScriptedPhotos.hpp"

#include <memory>

namespace stamped {

// The snapshot after a manager holding `library` processed `change`: the same albums (for a change with
// no details for them), stamped with the change.
inline Fotavia::PhotoLibrary library(const Fotavia::PhotoLibrary& library, const std::shared_ptr<PHChange>& change)
{
    scripted::Installed installed(std::make_shared<scripted::Platform>());
    auto manager = std::make_shared<Fotavia::PhotoLibraryManager<Fotavia::PhotoLibraryState>>();
    manager->setPhotoLibrary(library);
    manager->photoLibraryDidChange(change);
    return *manager->photoLibrary();
}

// An album over `collection` and `fetchResult` whose lastPHChange is `change`. The change gains details
// for a placeholder result (that the album held before) leading to `fetchResult`; nothing else asks
// about the placeholder.
inline Fotavia::Album album(const std::shared_ptr<PHAssetCollection>& collection,
                            const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult,
                            const std::shared_ptr<scripted::Change>& change)
{
    auto placeholder = std::make_shared<scripted::Assets>();
    change->set(placeholder, scripted::details<PHAsset>({placeholder, fetchResult, true, {}, {}, {}, {}}));
    return library(Fotavia::PhotoLibrary({Fotavia::Album(collection, placeholder)}, {}), change).albums.at(0);
}

} // namespace stamped
