/*
 * Turns the host's command line into an options value or a usage error, and holds the help text.
 * Parsing runs in two stages: CLI11 first sorts the words into flags, option values, paths and
 * leftovers, then the code checks the collected strings and rebuilds the attachments in
 * command-line order. The first failed check returns at once with an error, so a caller gets
 * either a complete set of options or none. Nothing is kept between calls.
 */
#include "ExtensionKit/NSExtensionHostOptions.hpp"

#include "Foundation/NSURL.hpp"
#include "Foundation/TerminalText.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>

using vistello::Error;
using vistello::Result;

namespace {
// A finite, positive number of seconds, at most a day (so it converts to any clock without overflow).
std::optional<double> parseSeconds(const std::string& text)
{
    // "1.5" and "1e3" pass. The `ptr != end` test refuses trailing text, as in "5s", and
    // `isfinite` is needed because from_chars also reads "inf" and "nan". Empty text fails through
    // `ec`.
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0 || value > 86400) {
        return std::nullopt;
    }
    return value;
}
} // namespace

// Unknown options and bad values are reported even when --help is present, because the flags are
// only recorded here and acted on by the caller.
Result<NSExtensionHostOptions> NSExtensionHostOptions::parse(const std::vector<std::string>& arguments)
{
    const auto usageError = [](std::string message) { return Error::fromMessage("", std::move(message)); };
    // CLI11 would take the next word for the value of "--text=".
    for (const auto& argument : arguments) {
        // Words after "--" are paths, so one that happens to end in '=' must not be refused.
        if (argument == "--") {
            break;
        }
        // "--text=" becomes "--text needs a value". The size test leaves a bare "--=" to CLI11.
        if (argument.size() > 3 && argument.starts_with("--") && argument.back() == '=') {
            return usageError(argument.substr(0, argument.size() - 1) + " needs a value");
        }
    }
    // CLI11 reads the line; its help and its wording of errors are not used (the texts are ours).
    CLI::App app("vistello-share");
    // Removes CLI11's built-in help option, which would clash with the "-h,--help" flag added
    // below.
    app.set_help_flag();
    // Unknown options land in `remaining()` instead of throwing, which lets the code below suggest
    // a similar name.
    app.allow_extras();
    // Must come before the options are added, since each copies these defaults when created. A
    // repeated --timeout or --snapshot is then accepted, and --text, --url and the paths override
    // the policy to keep every value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    NSExtensionHostOptions options;
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    app.add_flag("--headless", options.headless);
    app.add_flag("--auto-close", options.autoClose);
    // No variable is bound to the options that take values; their raw strings are read through
    // `results()` once parsing has succeeded.
    CLI::Option* timeout = app.add_option("--timeout");
    CLI::Option* snapshot = app.add_option("--snapshot");
    CLI::Option* text = app.add_option("--text")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* url = app.add_option("--url")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The paths, in any number: an unmet minimum keeps every one (those after "--" too).
    CLI::Option* paths = app.add_option("paths")
                             ->expected(CLI::detail::expected_max_vector_size, CLI::detail::expected_max_vector_size)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend()); // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // "--text: 1 required TEXT missing": an option without its value.
        const std::string message = e.what();
        // The option's name is whatever stands before the first colon; a mismatch lacking either
        // mark keeps CLI11's message.
        if (message.find(" required ") != std::string::npos && message.find(':') != std::string::npos) {
            return usageError(message.substr(0, message.find(':')) + " needs a value");
        }
        return usageError(message);
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
    auto extras = app.remaining();
    // The separator can be listed among the leftovers and is not an unknown option.
    extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
    if (!extras.empty()) {
        const std::string& argument = extras.front();
        std::vector<std::string> names;
        for (const CLI::Option* option : app.get_options()) {
            // Long names come without their dashes, so these are put back to match what was typed.
            for (const auto& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
        // Cutting at '=' compares "--snapshto=out" as "--snapshto"; without a '=' the whole word
        // is used.
        const std::string closest = vistello::closestCandidate(argument.substr(0, argument.find('=')), names);
        return usageError("unknown option " + argument +
                          (closest.empty() ? std::string() : "; did you mean " + closest + "?"));
    }
    if (timeout->count() > 0) {
        // With "--timeout 5 --timeout 9" only "9" is read and checked.
        const std::string& seconds = timeout->results().back();
        options.timeoutSeconds = parseSeconds(seconds);
        if (!options.timeoutSeconds) {
            return usageError("--timeout: \"" + seconds + "\" is not a number of seconds above 0 and at most 86400");
        }
    }
    if (snapshot->count() > 0) {
        options.snapshotDirectory = snapshot->results().back();
        // Reached by `--snapshot ""`. Creating the folder is left to NSExtensionMain.
        if (options.snapshotDirectory->empty()) {
            return usageError("--snapshot: the folder name is empty");
        }
    }
    // The attachments in the order given, the paths, texts and links among one another: the k-th time an
    // option was met gave its k-th value.
    std::size_t texts = 0, urls = 0, files = 0;
    // For `a.mp3 --text hi b.mp3` the order is paths, text, paths, which gives file a.mp3, text
    // hi, file b.mp3. Other options also appear in this order and match no branch.
    for (const CLI::Option* option : app.parse_order()) {
        if (option == text) {
            options.attachments.push_back({AttachmentKind::plainText, text->results().at(texts++)});
        } else if (option == url) {
            const std::string& link = url->results().at(urls++);
            // Checked here because the host later builds the URL from this same string without
            // testing the result.
            if (!NSURL::URLWithString(link)) {
                return usageError("--url: \"" + link + "\" is not a URL with a scheme (such as https://example.com/)");
            }
            options.attachments.push_back({AttachmentKind::webURL, link});
        } else if (option == paths) {
            // Existence is not checked: a missing file has to become an attachment whose loading
            // fails.
            options.attachments.push_back({AttachmentKind::fileURL, paths->results().at(files++)});
        }
    }
    // An empty attachment list is no error here, since --help and --version need none;
    // NSExtensionMain refuses it after handling those two.
    return options;
}

// Only the program name is filled in. The rest is fixed text, so a change to the options above or
// to the exit statuses in NSExtensionMain.cpp must be repeated here by hand.
std::string NSExtensionHostOptions::usage(const std::string& program)
{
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
