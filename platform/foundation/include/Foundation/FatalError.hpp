#pragma once

#include <source_location>
#include <string_view>

// The one way a programming error stops the program: prints
//   "<category>: <message>: file <location>, line <line>"
// to standard error and aborts. Nothing is unwound; destructors do not run.
[[noreturn]] void fatalStop(std::string_view category, std::string_view message, std::string_view location,
                            unsigned line) noexcept;

// Shorthand for the usual category, located at the caller.
[[noreturn]] void fatalError(std::string_view message,
                             std::source_location where = std::source_location::current()) noexcept;
