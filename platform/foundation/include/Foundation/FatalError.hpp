#pragma once

#include <string_view>

namespace vistello {

// The one way a programming error stops the program: prints
//   "<category>: <message>: file <location>, line <line>"
// to standard error and aborts. Nothing is unwound; destructors do not run.
[[noreturn]] void fatalStop(std::string_view category, std::string_view message, std::string_view location,
                            unsigned line) noexcept;

// Shorthand for the usual category, located at the caller. The location comes from the compiler's
// builtins rather than <source_location>, which some compilers a host may use (clang 14) do not offer.
[[noreturn]] void fatalError(std::string_view message, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE()) noexcept;

} // namespace vistello
