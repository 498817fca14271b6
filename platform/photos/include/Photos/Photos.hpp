#pragma once

// Everything of the photo library in one include.
#include "Photos/NSSortDescriptor.hpp"
#include "Photos/PHAsset.hpp"
#include "Photos/PHAssetCollection.hpp"
#include "Photos/PHCachingImageManager.hpp"
#include "Photos/PHChange.hpp"
#include "Photos/PHChangeRequest.hpp"
#include "Photos/PHFetchOptions.hpp"
#include "Photos/PHFetchResult.hpp"
#include "Photos/PHFetchResultChangeDetails.hpp"
#include "Photos/PHImageManager.hpp"
#include "Photos/PHImageRequestOptions.hpp"
#include "Photos/PHPhotoLibrary.hpp"
#include "Photos/PHPhotoLibraryChangeObserver.hpp"
#include "Photos/PHPlatform.hpp"
#include "Photos/PhotosTypes.hpp"
