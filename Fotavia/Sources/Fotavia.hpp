#pragma once

// Everything a host uses of Fotavia, in one include.
#include "Fotavia/Extensions/PhotosUtils.hpp"
#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Album.hpp"
#include "Fotavia/Models/AlbumData.hpp"
#include "Fotavia/Models/Asset.hpp"
#include "Fotavia/Models/AssetData.hpp"
#include "Fotavia/Models/PhotoLibrary.hpp"
#include "Fotavia/Models/PhotoLibraryState.hpp"
#include "Fotavia/Models/PhotoLibraryStateProtocol.hpp"
#include "Fotavia/PhotoLibraryImageManager/ImageResult.hpp"
#include "Fotavia/PhotoLibraryImageManager/PhotoLibraryImageManager.hpp"
#include "Fotavia/PhotoLibraryImageManager/ResultUserInfo.hpp"
#include "Fotavia/PhotoLibraryManager/PhotoLibraryManager.hpp"
#include "Fotavia/PhotoLibraryManager/PhotoLibraryUpdateError.hpp"

extern "C" {
// The library's version, as a number and as text ("1.0.0").
FOTAVIA_EXPORT extern const double FotaviaVersionNumber;
FOTAVIA_EXPORT extern const unsigned char FotaviaVersionString[];
}
