#pragma once

#include "Fotavia/FotaviaExport.hpp"
#include "Fotavia/Models/Album.hpp"
#include "Foundation/NSError.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <variant>

namespace Fotavia {

// Why the album list could not be edited for a change. Thrown by the album-list pass and caught by
// change processing, which fetches the library again instead; hosts never see it.
class FOTAVIA_EXPORT PhotoLibraryUpdateError : public std::exception {
public:
    // A position the library reports as changed holds an album the host built, which has no collection.
    struct incompatibleSource {
        Album album;
    };
    using Case = std::variant<incompatibleSource>;

    explicit PhotoLibraryUpdateError(Case value) : case_(std::move(value)) {}

    const Case& value() const { return case_; }
    const char* what() const noexcept override;

    // The platform error form: domain "Fotavia.PhotoLibraryUpdateError", code 0, the album under "album".
    static const char* errorDomain();
    std::int64_t errorCode() const { return 0; }
    NSError::UserInfo errorUserInfo() const;
    std::shared_ptr<NSError> asNSError() const;

private:
    Case case_;
};

} // namespace Fotavia
