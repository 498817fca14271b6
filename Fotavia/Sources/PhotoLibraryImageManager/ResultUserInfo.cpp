/*
 * Reads the platform's loosely typed result dictionary into optional fields, and compares and
 * hashes those fields. The lookup helpers fold a missing key and a value of the wrong type into
 * the same absent state, so parsing does not fail on odd input. Equality and hashing cover the
 * same five fields and must be changed together, or equal values could hash differently.
 */
#include "Fotavia/PhotoLibraryImageManager/ResultUserInfo.hpp"

#include "Foundation/NSNumber.hpp"

using vistello::Hasher;
using vistello::objectsEqual;

namespace {

std::shared_ptr<NSNumber> numberAt(const PHImageResultInfo& userInfo, const std::string& key)
{
    const auto found = userInfo.find(key);
    return found == userInfo.end() ? nullptr : std::dynamic_pointer_cast<NSNumber>(found->second);
}

std::optional<bool> boolAt(const PHImageResultInfo& userInfo, const std::string& key)
{
    // The test is on the pointer, not the number: a stored zero gives false, while no number gives
    // an empty optional.
    if (auto number = numberAt(userInfo, key)) {
        return number->boolValue();
    }
    return std::nullopt;
}

// Absent feeds the single byte 0, false feeds 1 then 0, and true feeds 1 then 1, so the three
// states stay distinct.
void hashOptional(Hasher& hasher, const std::optional<bool>& value)
{
    hasher.combineByte(value ? 1 : 0);
    if (value) {
        hasher.combineByte(*value ? 1 : 0);
    }
}

} // namespace

PHImageManager::ResultUserInfo::ResultUserInfo(const PHImageResultInfo& userInfo)
    : resultWasInCloudErrorFlag(boolAt(userInfo, PHImageResultIsInCloudKey)),
      resultIsDegraded(boolAt(userInfo, PHImageResultIsDegradedKey)),
      requestWasCancelled(boolAt(userInfo, PHImageCancelledKey))
{
    if (auto number = numberAt(userInfo, PHImageResultRequestIDKey)) {
        requestId = number->intValue();
    }
    if (const auto found = userInfo.find(PHImageErrorKey); found != userInfo.end()) {
        error = std::dynamic_pointer_cast<NSError>(found->second);
    }
}

bool PHImageManager::ResultUserInfo::operator==(const ResultUserInfo& other) const
{
    return resultWasInCloudErrorFlag == other.resultWasInCloudErrorFlag && resultIsDegraded == other.resultIsDegraded &&
           requestId == other.requestId && requestWasCancelled == other.requestWasCancelled &&
           objectsEqual(error, other.error);
}

void PHImageManager::ResultUserInfo::hashInto(Hasher& hasher) const
{
    hashOptional(hasher, resultWasInCloudErrorFlag);
    hashOptional(hasher, resultIsDegraded);
    hasher.combineByte(requestId ? 1 : 0);
    if (requestId) {
        // The unsigned conversion makes the shifts well defined for negative identifiers, and the
        // low byte goes first whatever the machine's byte order: -2 becomes fe ff ff ff.
        const auto bits = static_cast<std::uint32_t>(*requestId);
        const std::byte bytes[4] = {std::byte(bits & 0xff), std::byte((bits >> 8) & 0xff),
                                    std::byte((bits >> 16) & 0xff), std::byte((bits >> 24) & 0xff)};
        hasher.combineBytes(bytes);
    }
    hashOptional(hasher, requestWasCancelled);
    hasher.combineByte(error ? 1 : 0);
    if (error) {
        hasher.combineWord(error->hash());
    }
}

const std::shared_ptr<NSError>& PHImageManager::ResultUserInfo::unknownError()
{
    // Returned by reference to one static object, so callers share a single error instance.
    static const auto error = NSError::errorWithDomain("ResultUserInfo", 0);
    return error;
}
