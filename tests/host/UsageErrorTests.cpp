#include "ProgramRun.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The three programs speak of a command line they cannot take in one way: what is wrong, the closest name
// when one was probably meant, and where help is (the command's own, once the command is known). photolib and
// fotavia exit 2 on a usage error; vistello-share keeps its documented 1. A command's --help shows its lines.
TEST(UsageErrors, OneFormAcrossThePrograms)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> says; // in standard error, or in standard output for status 0
        std::string never = "did you mean";
    };
    const std::vector<Case> cases = {
        {PHOTOLIB_PROGRAM,
         {"lst"},
         2,
         {"photolib: unknown command 'lst'; did you mean 'list'?\n", "Try 'photolib --help'.\n"},
         ""},
        {PHOTOLIB_PROGRAM, {"list", "--jsn"}, 2, {"unknown option '--jsn'; did you mean '--json'?"}, ""},
        {PHOTOLIB_PROGRAM, {"favourit", "3F2A"}, 2, {"did you mean 'favourite'?"}, ""},
        {PHOTOLIB_PROGRAM, {"frobnicate"}, 2, {"photolib: unknown command 'frobnicate'\n", "Try 'photolib --help'.\n"}},
        {PHOTOLIB_PROGRAM, {"rm"}, 2, {"Try 'photolib rm --help'.\n"}},
        {PHOTOLIB_PROGRAM,
         {"--jsn", "list"},
         2,
         {"unknown option '--jsn'; did you mean '--json'?\n", "Try 'photolib list --help'.\n"},
         ""},
        {PHOTOLIB_PROGRAM, {"--version"}, 0, {"photolib 1."}},
        {PHOTOLIB_PROGRAM, {"list", "--help"}, 0, {"  list --album ALBUM", "  list --deleted", "photolib(1)"}},
        {PHOTOLIB_PROGRAM, {"favourite", "--help"}, 0, {"  favorite [--off] ASSET..."}},
        {FOTAVIA_PROGRAM,
         {"albms"},
         2,
         {"fotavia: unknown command 'albms'; did you mean 'albums'?\n", "Try 'fotavia --help'.\n"},
         ""},
        {FOTAVIA_PROGRAM, {"--libary", "x", "albums"}, 2, {"unknown option '--libary'; did you mean '--library'?"}, ""},
        {FOTAVIA_PROGRAM, {"album"}, 2, {"Try 'fotavia album --help'.\n"}},
        {FOTAVIA_PROGRAM, {"albums", "--jsno"}, 2, {"did you mean '--json'?\n", "Try 'fotavia albums --help'.\n"}, ""},
        {FOTAVIA_PROGRAM, {"--version"}, 0, {"fotavia 1."}},
        {FOTAVIA_PROGRAM, {"image", "--help"}, 0, {"  image --file PATH", "fotavia(1)"}},
        {VISTELLO_SHARE_PROGRAM,
         {"--hedless"},
         1,
         {"unknown option --hedless; did you mean --headless?", "Try 'vistello-share --help'.\n"},
         ""},
        {VISTELLO_SHARE_PROGRAM,
         {"--frobnicate"},
         1,
         {"unknown option --frobnicate\n", "Try 'vistello-share --help'.\n"}},
        {VISTELLO_SHARE_PROGRAM, {"--version"}, 0, {"vistello-share 1."}},
    };
    const std::vector<std::string> environment = {"PHOTO_LIBRARY=/nonexistent/photo-library", "HOME=/nonexistent"};
    for (const auto& c : cases) {
        std::string name = c.program;
        name = name.substr(name.rfind('/') + 1);
        for (const auto& argument : c.arguments) {
            name += " " + argument;
        }
        SCOPED_TRACE(name);
        const auto result = runProgram(c.program, c.arguments, environment, 60);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        const std::string& text = c.status == 0 ? result.out : result.err;
        for (const auto& part : c.says) {
            EXPECT_NE(text.find(part), std::string::npos) << text;
        }
        if (!c.never.empty()) {
            EXPECT_EQ(text.find(c.never), std::string::npos) << text;
        }
    }
}

} // namespace
