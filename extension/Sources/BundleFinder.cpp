/*
 * Returns its own function's address, which lies within this binary.
 */
#include "BundleFinder.hpp"

namespace VistelloShare {

const void* BundleFinder::codeAddress()
{
    return reinterpret_cast<const void*>(&BundleFinder::codeAddress);
}

} // namespace VistelloShare
