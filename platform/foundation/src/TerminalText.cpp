/*
 * Renders text for display on a terminal and helps with mistyped words and usage text. Quoting
 * takes two passes over the bytes: the first looks for a reason to quote and returns the text
 * unchanged if there is none, the second rewrites it with escapes. Both passes validate a UTF-8
 * sequence before decoding it, because the decoder does no checks of its own. The closest-word
 * search and the usage filter work independently of the quoting and of each other, and nothing
 * here keeps state between calls.
 */
#include "Foundation/TerminalText.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using vistello::quotedForTerminal;

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not one (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms, so the
    // later overlong check needs lengths 3 and 4 only.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    // Compared by subtraction, which cannot wrap while `at` is inside the text; a sequence cut off
    // by the end counts as invalid.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    // E0 80 AF decodes to 0x2F, below 0x800, and is refused as overlong; ED A0 80 decodes to
    // 0xD800, a surrogate.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return 0;
    }
    return length;
}

// Needs a nonzero `length` from sequenceLength, which also picks the lead byte's mask: C2 9B with
// length 2 gives (0x02 << 6) | 0x1B = 0x9B.
std::uint32_t codePoint(std::string_view text, std::size_t at, std::size_t length)
{
    static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t value = static_cast<std::uint8_t>(text[at]) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3Fu);
    }
    return value;
}

// Besides the C0 and C1 controls and DEL, this covers the bidirectional embeddings, overrides and
// isolates, which can reorder the text shown around them.
bool actsOnTerminal(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Always three digits, so a digit that follows in the text cannot be read as part of the escape:
// 0x1B becomes \033.
void appendOctal(std::string& out, std::uint8_t byte)
{
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

} // namespace

std::string vistello::quotedForTerminal(std::string_view text)
{
    // Text already in quotes is quoted again, so that it reads back as it was.
    bool needsQuotes = text.size() > 1 && text.front() == '"' && text.back() == '"';
    for (std::size_t at = 0; at < text.size() && !needsQuotes;) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++at; // printable ASCII, most of what is printed
            continue;
        }
        const std::size_t length = sequenceLength(text, at);
        needsQuotes = length == 0 || actsOnTerminal(codePoint(text, at, length));
        // An invalid byte counts as one step, so the scan advances and picks up again at the next
        // byte.
        at += length == 0 ? 1 : length;
    }
    if (!needsQuotes) {
        return std::string(text);
    }
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        const char c = text[at];
        if (length == 0 || actsOnTerminal(codePoint(text, at, length))) {
            const std::size_t bytes = length == 0 ? 1 : length;
            // The named escapes are all single bytes; a longer sequence starts at 0xC2 or above
            // and goes to the default, so U+202E becomes \342\200\256.
            switch (c) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                for (std::size_t i = 0; i < bytes; ++i) {
                    appendOctal(out, static_cast<std::uint8_t>(text[at + i]));
                }
            }
            at += bytes;
            continue;
        }
        // Escaping the backslash keeps a literal backslash followed by n distinct from an escaped
        // newline.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out.append(text.substr(at, length));
        at += length;
    }
    out += '"';
    return out;
}

std::string vistello::closestCandidate(std::string_view typed, const std::vector<std::string>& candidates)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Edits between two words, adjacent swaps counting as one (restricted Damerau-Levenshtein).
    const auto distance = [&](std::string_view a, std::string_view b) {
        std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
        for (std::size_t i = 0; i <= a.size(); ++i) {
            d[i][0] = i;
        }
        for (std::size_t j = 0; j <= b.size(); ++j) {
            d[0][j] = j;
        }
        for (std::size_t i = 1; i <= a.size(); ++i) {
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
                // "sl" against "ls" costs d[0][0] + 1 = 1 here, where two substitutions would cost
                // 2.
                if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
                }
            }
        }
        return d[a.size()][b.size()];
    };
    // Words past this length are not names anyone typed for a command or an option.
    constexpr std::size_t kLongest = 64;
    if (typed.empty() || typed.size() > kLongest) {
        return {};
    }
    const std::size_t allowed = typed.size() <= 4 ? 1 : 2;
    std::string best;
    // Starting one above the limit lets the strict comparison below both reject distant words and
    // keep the earliest candidate on a tie.
    std::size_t bestDistance = allowed + 1;
    for (const auto& candidate : candidates) {
        if (candidate.size() > kLongest) {
            continue;
        }
        const std::size_t d = distance(typed, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

std::string vistello::commandUsage(std::string_view usage, std::string_view command)
{
    std::string out;
    bool continuing = false;
    std::size_t at = 0;
    while (at < usage.size()) {
        // A last line without a newline ends at the text's size; `at` then passes the size and the
        // loop stops.
        const std::size_t end = std::min(usage.find('\n', at), usage.size());
        const std::string_view line = usage.substr(at, end - at);
        at = end + 1;
        const std::size_t indent = line.find_first_not_of(' ');
        // The name must end the line or be followed by a space, so "list" does not select an entry
        // for "listing".
        if (indent == 2 && line.substr(2, command.size()) == command &&
            (line.size() == 2 + command.size() || line[2 + command.size()] == ' ')) {
            // Deeper-indented lines after a match belong to it; a blank line or any other entry
            // ends the run.
            continuing = true;
        } else if (!(continuing && indent != std::string_view::npos && indent > 2)) {
            continuing = false;
            continue;
        }
        out.append(line);
        out += '\n';
    }
    return out;
}
