#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The photolib program: parses its arguments and runs one command against a library folder.
// Returns the exit status (0 success, 1 failure, 2 bad usage); messages go to `out` and `err`.
class PhotolibCommand {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
    static const char* usage();
};
