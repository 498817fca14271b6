/*
 * Turns an Error into text or an NSError and remembers the latest failure of each thread.
 * reportFailure joins the two: it notes the error, then fills the caller's NSError if one was
 * asked for.
 */
#include "Foundation/Result.hpp"

#include <cstring>

using vistello::clearFailure;
using vistello::Error;
using vistello::notedFailure;
using vistello::noteFailure;
using vistello::reportFailure;

Error Error::within(std::string outer) const&
{
    return Error(*this).within(std::move(outer));
}

Error Error::within(std::string outer) &&
{
    // The newest context goes in front: "read header" within "load image" gives "load image: read
    // header".
    context = context.empty() ? std::move(outer) : std::move(outer) + ": " + context;
    return std::move(*this);
}

std::string Error::reason() const
{
    // A library's own words say more than the errno value it may come with ("unsupported attribute X").
    // strerror's text is copied at once; unknown codes read "Unknown error N".
    return !detail.empty() ? detail : code != 0 ? std::string(std::strerror(code)) : std::string();
}

std::string Error::describe() const
{
    // A context replaces operation and path in the text. Without one, "open", "/a" and the reason
    // "denied" give "open /a: denied".
    std::string text = context;
    if (text.empty()) {
        text = operation;
        if (!path.empty()) {
            text += (text.empty() ? "" : " ") + path;
        }
    }
    const std::string reason = this->reason();
    if (text.empty()) {
        return reason.empty() ? std::string("failed") : reason;
    }
    return reason.empty() ? text : text + ": " + reason;
}

std::shared_ptr<NSError> Error::toNSError() const
{
    NSError::UserInfo info;
    info[NSLocalizedDescriptionKey] = describe();
    if (!path.empty()) {
        info[NSFilePathErrorKey] = path;
    }
    // Only a nonzero code is an errno value, so only then does the POSIX domain fit.
    if (code != 0) {
        return NSError::errorWithDomain(NSPOSIXErrorDomain, code, std::move(info));
    }
    return NSError::errorWithDomain("NSCocoaErrorDomain", 256, std::move(info));
}

namespace {
// One slot per thread, so a failure noted on one thread is not seen on another.
thread_local std::optional<Error> latestFailure;
}

void vistello::noteFailure(const Error& error)
{
    latestFailure = error;
}

std::optional<Error> vistello::notedFailure()
{
    return latestFailure;
}

void vistello::clearFailure()
{
    latestFailure.reset();
}

bool vistello::reportFailure(const Error& error, std::shared_ptr<NSError>* out)
{
    noteFailure(error);
    if (out != nullptr) {
        *out = error.toNSError();
    }
    // Always false, so that a failing function can return this call directly.
    return false;
}
