#pragma once

#include <string>
#include <vector>

namespace foundation_detail {

// Languages named by the locale variables, most preferred first: every entry of LANGUAGE (a colon
// list), else the first set one of LC_ALL, LC_MESSAGES, LANG. Codesets and modifiers are dropped
// ("de_DE.UTF-8@euro" -> "de_DE"), each region form is followed by its bare language ("de_DE", "de"),
// "C" and "POSIX" are skipped, duplicates removed.
std::vector<std::string> preferredLanguagesFromEnvironment();

} // namespace foundation_detail
