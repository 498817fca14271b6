#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Foundation/Hasher.hpp"
#include "Foundation/NSError.hpp"
#include "Photos/PHImageManager.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// A nested type of the platform's image manager, PHImageManager::ResultUserInfo: the platform class
// declares it and Fotavia defines it here. Fotavia::PHImageManager names that same class (a
// using-declaration, not a second entity), so all three spellings compile, with `using namespace
// Fotavia;` too: PHImageManager::ResultUserInfo, Fotavia::PHImageManager::ResultUserInfo, and plain
// ResultUserInfo inside a class derived from the platform's manager.

// One delivery of an image request, read from the platform's result dictionary. Every field is
// optional and settable; comparison and hashing go field by field in declaration order.
class FOTAVIA_EXPORT PHImageManager::ResultUserInfo {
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
    void hashInto(vistello::Hasher& hasher) const;
    std::size_t hashValue() const { return vistello::hashValueOf(*this); }

    // The error for failures that carry none of their own: domain "ResultUserInfo", code 0, made once.
    // Not part of the exported interface.
    __attribute__((visibility("hidden"))) static const std::shared_ptr<NSError>& unknownError();
};

namespace Fotavia {
using ::PHImageManager;
} // namespace Fotavia

template <> struct std::hash<Fotavia::PHImageManager::ResultUserInfo> {
    std::size_t operator()(const Fotavia::PHImageManager::ResultUserInfo& info) const { return info.hashValue(); }
};
