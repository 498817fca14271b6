#pragma once

#include "Foundation/NSObject.hpp"
#include "Photos/NSSortDescriptor.hpp"

#include <memory>
#include <vector>

// Options of a fetch: sort descriptors, applied in order (the first decides, later ones break ties).
class PHFetchOptions : public NSObject {
public:
    PHFetchOptions() = default;

    virtual void setSortDescriptors(std::vector<std::shared_ptr<NSSortDescriptor>> descriptors)
    {
        sortDescriptors_ = std::move(descriptors);
    }
    virtual std::vector<std::shared_ptr<NSSortDescriptor>> sortDescriptors() const { return sortDescriptors_; }

    std::string className() const override { return "PHFetchOptions"; }

private:
    std::vector<std::shared_ptr<NSSortDescriptor>> sortDescriptors_;
};
