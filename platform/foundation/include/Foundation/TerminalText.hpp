#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vistello {

// A name (a file name, an album title) as it may be shown on a terminal among other text: unchanged when
// it holds nothing a terminal would act on, else in double quotes with C escapes, as git quotes paths
// ("a\nb", "tab\there", "\033[2J", "\302\233"). Escaped are the C0 controls and DEL, the C1 controls
// (U+0080 to U+009F), the bidirectional overrides and isolates (U+202A to U+202E, U+2066 to U+2069) and
// bytes that are not UTF-8. Quoted, '"' and '\' are escaped too; a name that itself starts and ends with
// '"' is quoted as well, so that it is never taken for a quoted one.
// Machine-readable output (JSON) has its own escaping and does not use this.
std::string quotedForTerminal(std::string_view text);

// For "did you mean" in usage errors: the candidate closest to a word typed (fewest letters inserted, removed,
// changed or swapped, ignoring case), when it is close enough to be what was meant: at most one edit for words
// of up to four letters, two for longer ones; the first of equally close candidates. Empty otherwise.
std::string closestCandidate(std::string_view typed, const std::vector<std::string>& candidates);

// The lines of a program's usage text that describe `command`: each line indented by two spaces that starts with
// the command word, with the deeper-indented lines that continue it. Empty when there are none.
std::string commandUsage(std::string_view usage, std::string_view command);

} // namespace vistello
