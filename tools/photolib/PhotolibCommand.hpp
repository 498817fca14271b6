#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The photolib program: parses its arguments and runs one command against a library folder.
// Returns the exit status (0 success, 1 failure, 2 bad usage); messages go to `out` and `err`.
// `terminal` says that `err` is a terminal, where `add` shows its progress.
class PhotolibCommand {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   bool terminal = false);
    static const char* usage();
};
