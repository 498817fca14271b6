#pragma once

#include <memory>

class PHChange;

// Receives library changes. Registered observers are held weakly: an observer that is destroyed simply
// stops receiving changes, and may unregister itself from its destructor (by address).
class PHPhotoLibraryChangeObserver {
public:
    virtual ~PHPhotoLibraryChangeObserver() = default;
    virtual void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) = 0;
};
