/*
 * Turns the command line into the options that drive one run of the extension host, and supplies
 * the help text. Parsing is a single pass from left to right: paths, texts and URLs go into one
 * attachment list in the order given, and the other options set fields. The first bad argument
 * ends the pass with an error, so a caller gets either complete options or none.
 */
#include "ExtensionKit/NSExtensionHostOptions.hpp"

#include "Foundation/NSURL.hpp"
#include "Foundation/TerminalText.hpp"

#include <charconv>
#include <cmath>

using vistello::Error;
using vistello::Result;

namespace {
// A finite, positive number of seconds, at most a day (so it converts to any clock without overflow).
std::optional<double> parseSeconds(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so comparing ptr with end refuses
    // "5s". It also accepts "inf" and "nan", which isfinite turns away. "86400" passes; "0" and
    // "86401" do not.
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0 || value > 86400) {
        return std::nullopt;
    }
    return value;
}
} // namespace

Result<NSExtensionHostOptions> NSExtensionHostOptions::parse(const std::vector<std::string>& arguments)
{
    const auto usageError = [](std::string message) { return Error::fromMessage("", std::move(message)); };
    NSExtensionHostOptions options;
    bool onlyPaths = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" even "--help" is a path. An empty argument and a lone "-" count as paths too,
        // rather than as unknown options.
        if (onlyPaths || argument.empty() || argument == "-" || argument[0] != '-') {
            options.attachments.push_back({AttachmentKind::fileURL, argument});
            continue;
        }
        // The option's value, or none when the arguments end first.
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) {
                return false;
            }
            // Takes the next argument whatever it looks like and moves i past it, so the loop does
            // not read it again: in `--text --url`, "--url" becomes the text.
            out = arguments[++i];
            return true;
        };
        const auto missingValue = [&] { return usageError(argument + " needs a value"); };
        std::string text;
        if (argument == "--") {
            onlyPaths = true;
        } else if (argument == "--help" || argument == "-h") {
            // Parsing goes on, so a bad argument after --help still gives an error instead of the
            // help.
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--auto-close") {
            options.autoClose = true;
        } else if (argument == "--timeout") {
            if (!value(text)) {
                return missingValue();
            }
            // A repeated --timeout replaces the earlier value, whereas --text and --url add an
            // attachment each time.
            options.timeoutSeconds = parseSeconds(text);
            if (!options.timeoutSeconds) {
                return usageError("--timeout: \"" + text + "\" is not a number of seconds above 0 and at most 86400");
            }
        } else if (argument == "--snapshot") {
            if (!value(text)) {
                return missingValue();
            }
            if (text.empty()) {
                return usageError("--snapshot: the folder name is empty");
            }
            options.snapshotDirectory = text;
        } else if (argument == "--text") {
            if (!value(text)) {
                return missingValue();
            }
            // Empty text is accepted as an attachment, unlike an empty --snapshot folder.
            options.attachments.push_back({AttachmentKind::plainText, text});
        } else if (argument == "--url") {
            if (!value(text)) {
                return missingValue();
            }
            // The parsed URL serves just as a test here. The attachment keeps the text as typed,
            // and the host parses it again when it builds the item provider.
            if (!NSURL::URLWithString(text)) {
                return usageError("--url: \"" + text + "\" is not a URL with a scheme (such as https://example.com/)");
            }
            options.attachments.push_back({AttachmentKind::webURL, text});
        } else {
            const std::string closest =
                vistello::closestCandidate(argument, {"--help", "--version", "--headless", "--auto-close", "--timeout",
                                                      "--snapshot", "--text", "--url"});
            return usageError("unknown option " + argument +
                              (closest.empty() ? std::string() : "; did you mean " + closest + "?"));
        }
    }
    // An empty attachment list is no error at this point: NSExtensionMain refuses it after it has
    // dealt with --help and --version, which need nothing to share.
    return options;
}

std::string NSExtensionHostOptions::usage(const std::string& program)
{
    // The raw string is printed as it stands, so its line breaks and indentation are part of the
    // output. An option added to parse() has to be added here by hand, and to the candidates for
    // the "did you mean" hint.
    return "Usage: " + program + R"( [OPTIONS] [--] [PATH...]

Shares files with the extension: every PATH becomes one attachment of the shared item, offered as a
file URL. The extension shows its card, imports each file, and the program ends when its close
button is used.

A PATH that does not exist still becomes an attachment; loading it reports an error. Closing the
card (or the window, or the time running out) ends the request at once; files still importing are
finished first, without a window, and the program then exits.

Options:
  --text TEXT        add an attachment offering only plain text
  --url URL          add an attachment offering only a web link (URL with a scheme)
  --headless         no window, even when a display is available; each state the card shows is
                     printed to standard output as one line: title, a tab, description, and each
                     file that could not be imported to standard error, with the reason; Enter
                     or the end of standard input presses the close button once it takes touches
                     (`</dev/null` ends the program when the import does)
  --auto-close       act as the user: click the close button as soon as it takes touches
  --timeout SECONDS  stop waiting for the user after SECONDS and exit with status 2
  --snapshot DIR     write a PNG of the card after every state it shows (DIR/001.png, 002.png, ...)
  -h, --help         show this help
  --version          show the version

Without a display (no DISPLAY or WAYLAND_DISPLAY), or when the display named cannot be opened, the
program runs headless.

Exit status:
  0  the request completed through the close button and every file was imported or already there
  1  the request was cancelled (window closed), or a usage or bundle error (nothing to share included)
  2  the timeout passed first
  3  the request completed, but at least one file could not be imported
)";
}
