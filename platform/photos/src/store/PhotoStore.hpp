#pragma once

#include "Photos/PHPhotoLibrary.hpp"

#include <memory>
#include <string>

// Opens the store-backed library in a folder.
std::shared_ptr<PHPhotoLibrary> openPhotoStoreLibrary(const std::string& path, bool create,
                                                      std::shared_ptr<NSError>& error);
