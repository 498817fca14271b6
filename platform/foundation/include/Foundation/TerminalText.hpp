#pragma once

#include <string>
#include <string_view>

namespace vistello {

// A name (a file name, an album title) as it may be shown on a terminal among other text: unchanged when
// it holds nothing a terminal would act on, else in double quotes with C escapes, as git quotes paths
// ("a\nb", "tab\there", "\033[2J", "\302\233"). Escaped are the C0 controls and DEL, the C1 controls
// (U+0080 to U+009F), the bidirectional overrides and isolates (U+202A to U+202E, U+2066 to U+2069) and
// bytes that are not UTF-8. Quoted, '"' and '\' are escaped too; a name that itself starts and ends with
// '"' is quoted as well, so that it is never taken for a quoted one.
// Machine-readable output (JSON) has its own escaping and does not use this.
std::string quotedForTerminal(std::string_view text);

} // namespace vistello
