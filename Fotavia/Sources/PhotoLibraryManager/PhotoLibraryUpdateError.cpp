/*
 * Gives the album-list error its text and its platform form: asNSError() builds an NSError from
 * the domain, the code and a user info that carries the album from the error's single case.
 */
#include "Fotavia/PhotoLibraryManager/PhotoLibraryUpdateError.hpp"

namespace Fotavia {

const char* PhotoLibraryUpdateError::what() const noexcept
{
    return "the photo library changed an album that does not come from the library";
}

const char* PhotoLibraryUpdateError::errorDomain()
{
    return "Fotavia.PhotoLibraryUpdateError";
}

NSError::UserInfo PhotoLibraryUpdateError::errorUserInfo() const
{
    return {{"album", std::any(std::get<incompatibleSource>(case_).album)}};
}

std::shared_ptr<NSError> PhotoLibraryUpdateError::asNSError() const
{
    return NSError::errorWithDomain(errorDomain(), errorCode(), errorUserInfo());
}

} // namespace Fotavia
