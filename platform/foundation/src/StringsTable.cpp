/*
 * Parses text made of key and value entries, each closed by a semicolon, into a lookup table of
 * UTF-8 strings. StringsTable::parse first looks at the byte-order mark and converts UTF-16 to
 * UTF-8, so the parser only ever deals with single bytes. Parser then moves one position through
 * the text, with skipSpace and token each leaving it at the next unread character. The first
 * syntax error makes the whole parse fail and the partly filled table is dropped.
 */
#include "StringsTable.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace foundation_detail {
namespace {

void appendUtf8(std::string& out, std::uint32_t cp)
{
    // Surrogates and values past the last code point have no valid UTF-8 form, so the replacement
    // character takes their place.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    // The ranges follow the number of payload bits: 7, 11, 16 or 21. U+00E9 takes two bytes, C3
    // A9, and U+20AC takes three, E2 82 AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 (with byte-order mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string fromUtf16(std::string_view bytes, bool bigEndian)
{
    std::string out;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<std::uint8_t>(bytes[i]);
        auto b = static_cast<std::uint8_t>(bytes[i + 1]);
        return bigEndian ? (std::uint32_t{a} << 8 | b) : (std::uint32_t{b} << 8 | a);
    };
    // Needs two bytes for each unit, so a single byte left at the end is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half of a pair carries ten bits: D83D and DE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of 2 then passes over the low half.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner also comes here, and appendUtf8 replaces it.
        appendUtf8(out, u);
    }
    return out;
}

class Parser {
public:
    // Keeps only a view, so the text must outlive the parser.
    explicit Parser(std::string_view text) : text_(text) {}

    // Reads entries until the text ends cleanly between two of them. On false, entries may already
    // hold the ones read before the error.
    bool run(std::map<std::string, std::string>& entries)
    {
        for (;;) {
            if (!skipSpace()) {
                return false;
            }
            if (pos_ >= text_.size()) {
                return true;
            }
            std::string key;
            if (!token(key) || !skipSpace() || pos_ >= text_.size()) {
                return false;
            }
            std::string value;
            if (text_[pos_] == '=') {
                ++pos_;
                if (!skipSpace() || !token(value) || !skipSpace() || pos_ >= text_.size()) {
                    return false;
                }
            } else {
                // The short form "name;" stands for a key whose value is the key itself.
                value = key;
            }
            if (text_[pos_] != ';') {
                return false;
            }
            ++pos_;
            // For a repeated key the last value wins.
            entries.insert_or_assign(std::move(key), std::move(value));
        }
    }

private:
    // Skips white space and comments; false on an unterminated block comment.
    bool skipSpace()
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "/*") {
                auto end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                pos_ = end + 2;
            } else if (text_.substr(pos_, 2) == "//") {
                auto end = text_.find('\n', pos_);
                // A line comment may end with the text, unlike a block comment, which needs its
                // end mark.
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    // Characters allowed in a word without quotes. The slash is one of them, so a//b is a single
    // word; comments are recognised only between tokens.
    static bool isBare(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-' || c == '$' || c == '/' || c == ':';
    }

    // Reads a bare word or a quoted string. A bare word must have at least one character, while ""
    // is a valid empty string. The quoted branch appends to out, so callers must pass an empty
    // string.
    bool token(std::string& out)
    {
        if (pos_ >= text_.size()) {
            return false;
        }
        if (text_[pos_] != '"') {
            std::size_t start = pos_;
            while (pos_ < text_.size() && isBare(text_[pos_])) {
                ++pos_;
            }
            out.assign(text_.substr(start, pos_ - start));
            return !out.empty();
        }
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) {
                return false;
            }
            char e = text_[pos_++];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '0':
                out.push_back('\0');
                break;
            case 'u':
            // Takes exactly four hex digits, each adding four bits: 00e9 gives 0xE9. Fewer digits
            // or another character fail the parse.
            case 'U': {
                std::uint32_t cp = 0;
                for (int i = 0; i < 4; ++i) {
                    if (pos_ >= text_.size()) {
                        return false;
                    }
                    char h = text_[pos_++];
                    std::uint32_t d = 0;
                    if (h >= '0' && h <= '9') {
                        d = static_cast<std::uint32_t>(h - '0');
                    } else if (h >= 'a' && h <= 'f') {
                        d = static_cast<std::uint32_t>(h - 'a' + 10);
                    } else if (h >= 'A' && h <= 'F') {
                        d = static_cast<std::uint32_t>(h - 'A' + 10);
                    } else {
                        return false;
                    }
                    cp = cp << 4 | d;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                out.push_back(e);
                break; // \" \\ \' and anything else: the character itself
            }
        }
        return false; // unterminated quote
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<StringsTable> StringsTable::parse(std::string_view bytes)
{
    // Has to live until the parser is done, because bytes may point into it from here on.
    std::string converted;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        converted = fromUtf16(bytes.substr(2), false);
        bytes = converted;
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        converted = fromUtf16(bytes.substr(2), true);
        bytes = converted;
    } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        // The UTF-8 mark is removed, since it would otherwise be read as the start of the first
        // key and fail there.
        bytes.remove_prefix(3);
    }
    StringsTable table;
    // Runs on the table's own map, which is returned only if the whole text was valid.
    if (!Parser(bytes).run(table.entries_)) {
        return std::nullopt;
    }
    return table;
}

std::optional<StringsTable> StringsTable::readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The end of the file is not an error here; bad is set only when reading itself failed.
    if (in.bad()) {
        return std::nullopt;
    }
    return parse(bytes);
}

// Returns null for a missing key, which keeps it apart from an empty value. The pointer leads into
// the table and must not be used after the table is gone.
const std::string* StringsTable::find(const std::string& key) const
{
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

} // namespace foundation_detail
