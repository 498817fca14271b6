/*
 * Ends the process on an unrecoverable error: one line of text is built, written to stderr and
 * flushed, then abort raises SIGABRT.
 */
#include "Foundation/FatalError.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using vistello::fatalError;
using vistello::fatalStop;

void vistello::fatalStop(std::string_view category, std::string_view message, std::string_view location,
                         unsigned line) noexcept
{
    std::string text;
    text.append(category).append(": ").append(message).append(": file ").append(location);
    text.append(", line ").append(std::to_string(line)).append("\n");
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

void vistello::fatalError(std::string_view message, const char* file, unsigned line) noexcept
{
    // A null pointer cannot become a string_view, so it is shown as "?" instead.
    fatalStop("Fatal error", message, file ? file : "?", line);
}
