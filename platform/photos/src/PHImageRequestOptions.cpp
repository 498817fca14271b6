/*
 * Gives request options value equality and a matching hash over the same four fields. A field
 * added to one must be added to the other, or equal options could hash differently.
 */
#include "Photos/PHImageRequestOptions.hpp"

#include "Foundation/Hasher.hpp"

using vistello::Hasher;

bool PHImageRequestOptions::isEqual(const NSObject* other) const
{
    const auto* o = dynamic_cast<const PHImageRequestOptions*>(other);
    return o && o->networkAccessAllowed_ == networkAccessAllowed_ && o->version_ == version_ &&
           o->deliveryMode_ == deliveryMode_ && o->synchronous_ == synchronous_;
}

std::size_t PHImageRequestOptions::hash() const
{
    Hasher h;
    h.combine(networkAccessAllowed_);
    h.combineWord(static_cast<std::uint64_t>(version_));
    h.combineWord(static_cast<std::uint64_t>(deliveryMode_));
    h.combine(synchronous_);
    return h.finalize();
}
