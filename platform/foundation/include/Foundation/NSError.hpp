#pragma once

#include "Foundation/NSObject.hpp"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The platform's error object: domain, code and user info. Never thrown; handed back to callers.
// Two errors are equal when they are the same object, or when domain, code and the set of user-info
// keys agree (user-info values are of any type and are not compared).
class NSError final : public NSObject {
public:
    using UserInfo = std::map<std::string, std::any>;

    NSError(std::string domain, std::int64_t code, UserInfo userInfo = {})
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
    {
    }
    static std::shared_ptr<NSError> errorWithDomain(std::string domain, std::int64_t code, UserInfo userInfo = {})
    {
        return std::make_shared<NSError>(std::move(domain), code, std::move(userInfo));
    }

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }
    // The text under the usual description key, or "<domain> error <code>".
    std::string localizedDescription() const;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "NSError"; }

private:
    std::string domain_;
    std::int64_t code_;
    UserInfo userInfo_;
};

// User-info key for a human-readable description (a std::string value).
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
// User-info key for the path a file error concerns (a std::string value).
inline constexpr const char* NSFilePathErrorKey = "NSFilePath";
// Domain of errors that carry an errno value as their code.
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
