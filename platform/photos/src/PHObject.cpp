/*
 * Objects are equal when class name and local identifier agree; the hash uses the identifier
 * alone, so equal objects still hash alike.
 */
#include "Photos/PHObject.hpp"

#include "Foundation/Hasher.hpp"

#include <typeinfo>

using vistello::Hasher;

bool PHObject::isEqual(const NSObject* other) const
{
    if (other == this) {
        return true;
    }
    auto* that = dynamic_cast<const PHObject*>(other);
    return that && className() == that->className() && localIdentifier() == that->localIdentifier();
}

std::size_t PHObject::hash() const
{
    Hasher h;
    h.combine(localIdentifier());
    return h.finalize();
}
