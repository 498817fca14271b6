#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace foundation_detail {

// A parsed strings table: lines of `"key" = "value";` with /* */ and // comments. Keys and values are
// quoted (escapes \" \\ \n \t \r \0 \uXXXX \UXXXX) or bare words of letters, digits and _ . - $ / :.
// A lone `"key";` maps the key to itself. UTF-8 (optionally with a byte-order mark) or UTF-16 with a
// byte-order mark.
class StringsTable {
public:
    // None when the text is malformed: a half-valid table is not used at all.
    static std::optional<StringsTable> parse(std::string_view bytes);
    // None when the file cannot be read or parsed.
    static std::optional<StringsTable> readFile(const std::string& path);

    const std::string* find(const std::string& key) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, std::string> entries_;
};

} // namespace foundation_detail
