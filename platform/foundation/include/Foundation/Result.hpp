#pragma once

#include "Foundation/NSError.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistello {

// How code inside the platform stand-in fails (platform-internal: the system's own code never sees a
// Result). A function that can fail answers Result<T>: the value, or an Error saying which call failed, on
// which path, and why. Callers pass failures up with VISTELLO_TRY / VISTELLO_ASSIGN_OR_RETURN, adding
// context on the way; each public platform entry converts a failure once, at its boundary, to the form
// its callers know (an NSError, a null result, false) and notes it for the calling thread (see
// noteFailure), so a host can still say why.

struct Error {
    int code = 0;          // errno value; 0 when the failure has none
    std::string operation; // the call that failed: "open", "copy_file_range", "vips_image_new_from_file"
    std::string path;      // the file or folder concerned, when there is one
    std::string context;   // what was being done, in words ("copying /a/b to /c"); may be empty
    std::string detail;    // a library's own words; said instead of the errno text when both are there

    // Inline, so that code built apart from the foundation library (the media module) can make them.
    static Error fromErrno(int code, std::string operation, std::string path = {})
    {
        return Error{code, std::move(operation), std::move(path), {}, {}};
    }
    static Error fromMessage(std::string operation, std::string detail, std::string path = {})
    {
        return Error{0, std::move(operation), std::move(path), {}, std::move(detail)};
    }

    // Says what was being done around this failure; an outer context goes in front of an inner one.
    Error within(std::string outer) const&;
    Error within(std::string outer) &&;

    // "copying /a/b to /c: Permission denied": the context (else the operation and path), then the
    // detail (else the system's text for the errno value).
    std::string describe() const;
    // Only why it failed: the detail, else the system's text for the errno value ("Permission denied").
    std::string reason() const;
    // The platform's error object: NSPOSIXErrorDomain with the errno value (NSCocoaErrorDomain 256, an
    // unknown failure, without one), the description and the path in its user info.
    std::shared_ptr<NSError> toNSError() const;
};

template <class T> class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cvref_t<T>, Error>, "a Result holds a value or an Error, not both");

public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the value of a failure (or the error of a success) is a programming error: std::get throws.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The value, or `fallback` on failure (for entries whose public form is a null or default result).
    T valueOr(T fallback) && { return ok() ? std::move(value()) : std::move(fallback); }

    // Chains a step that needs the value: `f(T)` answers a Result; a failure skips it.
    template <class F> auto andThen(F&& f) && -> std::invoke_result_t<F, T&&>
    {
        if (!ok()) {
            return std::move(*this).error();
        }
        return std::forward<F>(f)(std::move(*this).value());
    }

private:
    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}
    static Result success() { return {}; }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return error_.value(); }
    Error&& error() && { return std::move(error_).value(); }

private:
    std::optional<Error> error_;
};

// The cause of the latest failure that a public platform entry reported on this thread, as errno is for
// system calls: a host reads it when an extension reports a failed item after calls that discard their
// NSError. Each failure reported replaces the previous one; clearFailure forgets it.
void noteFailure(const Error& error);
std::optional<Error> notedFailure();
void clearFailure();

// The one conversion at a public entry: notes the failure for this thread, fills `*out` (when asked) with
// its NSError, and answers false, so that an entry reads `return reportFailure(result.error(), error);`.
bool reportFailure(const Error& error, std::shared_ptr<NSError>* out);
// The same for entries answering a value: the value, or `fallback` after reporting the failure.
template <class T> T valueOrReport(Result<T>&& result, std::shared_ptr<NSError>* out, T fallback = T{})
{
    if (!result) {
        reportFailure(result.error(), out);
        return fallback;
    }
    return std::move(result).value();
}
// And for entries answering whether they succeeded.
inline bool succeededOrReport(const Result<void>& result, std::shared_ptr<NSError>* out)
{
    return result ? true : reportFailure(result.error(), out);
}

#define VISTELLO_CONCAT_INNER(a, b) a##b
#define VISTELLO_CONCAT(a, b) VISTELLO_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on failure returns its Error from the enclosing function.
#define VISTELLO_TRY(expr)                                                                                             \
    do {                                                                                                               \
        if (auto vistelloTried = (expr); !vistelloTried) {                                                             \
            return ::std::move(vistelloTried).error();                                                                 \
        }                                                                                                              \
    } while (false)

// Evaluates `expr` (a Result<T>); on failure returns its Error, else moves the value into `target`, which
// may be a declaration (`auto fd`) or an existing variable, so it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VISTELLO_ASSIGN_OR_RETURN(target, expr)                                                                        \
    VISTELLO_ASSIGN_OR_RETURN_IMPL(VISTELLO_CONCAT(vistelloResult, __LINE__), target, expr)
#define VISTELLO_ASSIGN_OR_RETURN_IMPL(result, target, expr)                                                           \
    auto result = (expr);                                                                                              \
    if (!result) {                                                                                                     \
        return ::std::move(result).error();                                                                            \
    }                                                                                                                  \
    target = ::std::move(result).value()
// NOLINTEND(bugprone-macro-parentheses)

} // namespace vistello
