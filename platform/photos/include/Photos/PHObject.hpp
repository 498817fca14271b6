#pragma once

#include "Foundation/NSObject.hpp"

#include <string>

// Base of the library's model objects (assets and collections). Two objects of the same class with the
// same local identifier are equal and hash alike, whichever fetch or library version produced them.
class PHObject : public NSObject {
public:
    virtual std::string localIdentifier() const = 0;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
};
