#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Foundation/Hasher.hpp"
#include "Foundation/NSError.hpp"
#include "Photos/PHImageManager.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// The platform's image manager is a class we cannot add to, so its scope for Fotavia's additions is a
// namespace of the same name inside Fotavia: Fotavia::PHImageManager::ResultUserInfo.
namespace Fotavia::PHImageManager {

// One delivery of an image request, read from the platform's result dictionary. Every field is
// optional and settable; comparison and hashing go field by field in declaration order.
class FOTAVIA_EXPORT ResultUserInfo {
public:
    ResultUserInfo() = default;
    // A field is present only when its key is there with a value of the right kind (a number for the
    // first four, an error object for `error`); anything else leaves it absent.
    explicit ResultUserInfo(const PHImageResultInfo& userInfo);

    std::optional<bool> resultWasInCloudErrorFlag;
    std::optional<bool> resultIsDegraded;
    std::optional<std::int32_t> requestId;
    std::optional<bool> requestWasCancelled;
    std::shared_ptr<NSError> error; // absent when null

    // Errors compare with the platform's object equality.
    bool operator==(const ResultUserInfo& other) const;
    void hashInto(Hasher& hasher) const;
    std::size_t hashValue() const { return hashValueOf(*this); }

    // The error for failures that carry none of their own: domain "ResultUserInfo", code 0, made once.
    // Not part of the exported interface.
    __attribute__((visibility("hidden"))) static const std::shared_ptr<NSError>& unknownError();
};

} // namespace Fotavia::PHImageManager

template <> struct std::hash<Fotavia::PHImageManager::ResultUserInfo> {
    std::size_t operator()(const Fotavia::PHImageManager::ResultUserInfo& info) const { return info.hashValue(); }
};
