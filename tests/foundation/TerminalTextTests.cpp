/*
 * Checks that text is shown unchanged unless it holds something a terminal could act on or bytes
 * that are not valid UTF-8; then the whole text is put in quotes and the offending bytes are
 * escaped. Quotes and backslashes alone do not trigger this, but they are escaped once something
 * else does.
 */
#include "Foundation/TerminalText.hpp"

#include <gtest/gtest.h>

#include <string>

using vistello::quotedForTerminal;

TEST(TerminalText, QuotesOnlyWhatATerminalWouldActOn)
{
    // The row with a zero byte gives its length, 5, because a plain literal would end at the zero.
    // The C1 row is split in two since the digit 2 would otherwise be read as part of the hex
    // escape. Bytes without a short escape appear as three octal digits, so 0x7f becomes \177.
    const struct {
        std::string name;
        std::string shown;
    } rows[] = {
        {"", ""},
        {"IMG_0001.jpg", "IMG_0001.jpg"},
        {"Été à Zürich 日本 עברית.png", "Été à Zürich 日本 עברית.png"},
        {"a \"b\" c\\d", "a \"b\" c\\d"}, // nothing to escape: left as it is
        {"line\nforged row", "\"line\\nforged row\""},
        {"tab\tcr\rbell\a", "\"tab\\tcr\\rbell\\a\""},
        {"\x1b[2J", "\"\\033[2J\""},
        {std::string("nul\0x", 5), "\"nul\\000x\""},
        {"del\x7f", "\"del\\177\""},
        {"c1 \xc2\x9b"
         "2J",
         "\"c1 \\302\\2332J\""}, // U+009B, a one-character CSI
        {"rtl \xe2\x80\xae"
         "gpj.exe",
         "\"rtl \\342\\200\\256gpj.exe\""},                        // U+202E
        {"isolate \xe2\x81\xa6x", "\"isolate \\342\\201\\246x\""}, // U+2066
        {"bad \xff byte", "\"bad \\377 byte\""},
        {"cut \xe6\x97", "\"cut \\346\\227\""},
        {"overlong \xc0\xaf", "\"overlong \\300\\257\""},
        {"quote \" and \\ in\n", "\"quote \\\" and \\\\ in\\n\""},
        {"\"looks quoted\"", "\"\\\"looks quoted\\\"\""},
    };
    for (const auto& row : rows) {
        // Traces the escaped form, so a failing row does not send raw control bytes to the
        // terminal.
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(quotedForTerminal(row.name), row.shown);
    }
}
