/*
 * Compares sort descriptors by key and direction, and hashes the same two fields so that equal
 * descriptors hash alike.
 */
#include "Photos/NSSortDescriptor.hpp"

#include "Foundation/Hasher.hpp"

using vistello::Hasher;

bool NSSortDescriptor::isEqual(const NSObject* other) const
{
    auto* that = dynamic_cast<const NSSortDescriptor*>(other);
    return that && that->key_ == key_ && that->ascending_ == ascending_;
}

std::size_t NSSortDescriptor::hash() const
{
    Hasher h;
    h.combine(key_);
    h.combine(ascending_);
    return h.finalize();
}
