#include "PhotolibCommand.hpp"

#include "Foundation/NSString.hpp"
#include "Foundation/TerminalText.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Photos/Photos.hpp"
#include "ThumbsCommand.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

using vistello::asciiUppercase;
using vistello::closestCandidate;
using vistello::commandUsage;
using vistello::hasSubtype;
using vistello::quotedForTerminal;

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion = "photolib 1.0.0";

// Thrown when the command line itself is wrong: run() prints the message with a pointer to --help
// and returns 2. It does not derive from std::exception, so the handlers' catch blocks around
// library calls do not swallow it.
struct UsageError {
    std::string message;
};
// Thrown when a well-formed command cannot be carried out; run() prints it without the help hint
// and returns 1. Like UsageError it is no std::exception, so it passes a catch of one and reaches
// run() unchanged.
struct Failure {
    std::string message;
};

// One table for both directions: parseSubtypes() looks a typed name up here, and subtypeList()
// writes names in this order. A new entry also needs its name in the error message of
// parseSubtypes() and in usage(), which spell the list out.
const std::vector<std::pair<std::string, PHAssetMediaSubtype>>& subtypeNames()
{
    static const std::vector<std::pair<std::string, PHAssetMediaSubtype>> names = {
        {"none", PHAssetMediaSubtype::none},
        {"screenshot", PHAssetMediaSubtype::photoScreenshot},
        {"selfie", PHAssetMediaSubtype::selfPortrait},
        {"panorama", PHAssetMediaSubtype::photoPanorama},
        {"slomo", PHAssetMediaSubtype::videoHighFrameRate},
        {"timelapse", PHAssetMediaSubtype::videoTimelapse},
    };
    return names;
}

const std::vector<std::pair<std::string, PHAuthorizationStatus>>& statusNames()
{
    static const std::vector<std::pair<std::string, PHAuthorizationStatus>> names = {
        {"notDetermined", PHAuthorizationStatus::notDetermined},
        {"restricted", PHAuthorizationStatus::restricted},
        {"denied", PHAuthorizationStatus::denied},
        {"authorized", PHAuthorizationStatus::authorized},
        {"limited", PHAuthorizationStatus::limited},
    };
    return names;
}

std::string statusName(PHAuthorizationStatus status)
{
    for (const auto& [name, value] : statusNames()) {
        if (value == status) {
            return name;
        }
    }
    // A status without a name is shown as its number, so a record holding one is still listed
    // rather than hidden or refused.
    return std::to_string(static_cast<std::int64_t>(status));
}

std::vector<std::string> subtypeList(PHAssetMediaSubtype flags)
{
    std::vector<std::string> list;
    for (const auto& [name, flag] : subtypeNames()) {
        // "none" is a word for input only. An asset without subtypes gives an empty list, which a
        // table shows as an empty cell and JSON as [].
        if (flag != PHAssetMediaSubtype::none && hasSubtype(flags, flag)) {
            list.push_back(name);
        }
    }
    return list;
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const auto& item : items) {
        // The separator goes in only once there is text before it, so "a" and "b" give "a,b" with
        // nothing at either end.
        text += (text.empty() ? "" : separator) + item;
    }
    return text;
}

// Combines a comma-separated list into one set of flags. An empty text gives none. Names must
// match exactly, without spaces around the commas: "selfie, panorama" fails on " panorama", and
// the message quotes the item so that the space can be seen.
PHAssetMediaSubtype parseSubtypes(const std::string& list)
{
    auto result = PHAssetMediaSubtype::none;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto it =
            std::find_if(subtypeNames().begin(), subtypeNames().end(), [&](const auto& n) { return n.first == item; });
        if (it == subtypeNames().end()) {
            throw UsageError{"unknown subtype '" + item +
                             "' (expected screenshot, selfie, panorama, slomo, timelapse or none)"};
        }
        result = result | it->second;
    }
    return result;
}

// These words are printed in tables and also as mediaType in JSON, so scripts may compare against
// them. A type other than the three is reported as unknown instead of failing the listing.
std::string typeName(PHAssetMediaType type)
{
    switch (type) {
    case PHAssetMediaType::image:
        return "image";
    case PHAssetMediaType::video:
        return "video";
    case PHAssetMediaType::audio:
        return "audio";
    default:
        return "unknown";
    }
}

// --- JSON output (field names are documented in photolib.1 and stay stable) ---

using Json = nlohmann::ordered_json; // fields in the order the manual lists them

// One value on one line, as the JSON output has always been laid out: ", " between items and ": " after a
// key. Strings and numbers are nlohmann's; bytes that are not UTF-8 (a file name may hold any) become U+FFFD.
std::string jsonText(const Json& value)
{
    if (value.is_object()) {
        std::string text = "{";
        for (const auto& [key, item] : value.items()) {
            text += (text.size() > 1 ? ", " : "") + jsonText(key) + ": " + jsonText(item);
        }
        return text + "}";
    }
    if (value.is_array()) {
        std::string text = "[";
        for (const auto& item : value) {
            text += (text.size() > 1 ? ", " : "") + jsonText(item);
        }
        return text + "]";
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A list of objects, one a line after the first: "[{...},\n {...}]".
std::string jsonList(const std::vector<Json>& objects)
{
    std::string text = "[";
    for (const auto& object : objects) {
        text += (text.size() > 1 ? ",\n " : "") + jsonText(object);
    }
    return text + "]";
}

// A whole number of seconds as an integer, as it has always been written; not a number as null.
Json jsonNumber(double value)
{
    if (!std::isfinite(value)) {
        return nullptr;
    }
    if (value == std::trunc(value) && std::fabs(value) < 9e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

Json textOrNull(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

// UTC, ISO 8601: what scripts read.
Json isoDate(const std::optional<NSDate>& date)
{
    if (!date) {
        return nullptr;
    }
    const double unix = date->timeIntervalSince1970();
    if (!std::isfinite(unix) || std::fabs(unix) > 1e11) {
        return nullptr;
    }
    auto seconds = static_cast<std::int64_t>(std::floor(unix));
    auto days = std::chrono::sys_days(std::chrono::days(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400));
    std::int64_t rest = seconds - static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400;
    std::chrono::year_month_day ymd(days);
    std::ostringstream out;
    out << std::setfill('0') << std::setw(4) << static_cast<int>(ymd.year()) << '-' << std::setw(2)
        << static_cast<unsigned>(ymd.month()) << '-' << std::setw(2) << static_cast<unsigned>(ymd.day()) << 'T'
        << std::setw(2) << rest / 3600 << ':' << std::setw(2) << rest / 60 % 60 << ':' << std::setw(2) << rest % 60
        << "Z";
    return out.str();
}

std::string localDate(const std::optional<NSDate>& date)
{
    // The form for people, where isoDate() is for scripts. The "-" for a missing date counts as
    // nothing in the column, so Table can leave out a column of them.
    return date ? PHCommandSupport::localTimeText(date->timeIntervalSince1970()) : "-";
}

// --- tables: a header, aligned columns, columns with nothing in them left out ---

class Table {
public:
    // A table held whole and printed by print(): each column as wide as its widest cell, and those with nothing
    // in them left out.
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    // A table written to `out` as its rows come, so that a listing of any length starts at once and takes the
    // same memory. The first kHeldRows rows are held: a table that ends within them is printed as a held one.
    // Past them, the header and those rows are written with every column kept (one empty so far may fill
    // later), each as wide as its widest cell among them and at least `least` (from the column's kind:
    // identifiers have one length, dates one format); each later row is written as it comes, and a cell wider
    // than its column pushes the cells after it in its own row to the right, as far as needed, leaving the columns
    // of other rows in place.
    Table(std::vector<std::string> header, std::ostream& out, std::vector<std::size_t> least)
        : header_(std::move(header)), out_(&out), least_(std::move(least))
    {
        // layOut() reads least_[c] for each header column when a table is written early, so the
        // two must have the same length. Columns without a given minimum get 0.
        least_.resize(header_.size(), 0);
    }
    static constexpr std::size_t kHeldRows = 1000;

    // Cells are names as often as not: one holding a newline or a terminal's escape would forge rows.
    void add(std::vector<std::string> row)
    {
        for (auto& cell : row) {
            // Quoted before the row is stored or written, so that layOut() measures the text that
            // is really printed; an escape sequence made visible is longer than the original.
            cell = quotedForTerminal(cell);
        }
        // From here on the widths are fixed, so a row can go straight out and needs no memory.
        if (streaming_) {
            line(*out_, row);
            return;
        }
        rows_.push_back(std::move(row));
        // The row that exceeds the limit is already in rows_, so the switch happens at row 1,001
        // and writes all 1,001 below the header. A table without its own stream never switches and
        // holds as many rows as it is given.
        if (out_ && rows_.size() > kHeldRows) {
            layOut(false);
            line(*out_, header_);
            for (const auto& held : rows_) {
                line(*out_, held);
            }
            rows_.clear();
            // clear() alone keeps the capacity, and no further row will be held.
            rows_.shrink_to_fit();
            streaming_ = true;
        }
    }
    // The end of a written table (what is held is written now); a held one is printed to `out`.
    void print(std::ostream& out)
    {
        // The header and the rows have gone out through add() already; going on would lay out an
        // empty table and lose the widths.
        if (streaming_) {
            return;
        }
        layOut(true);
        // A table without rows prints nothing at all, not even its header, so an empty listing
        // leaves standard output empty.
        if (!rows_.empty()) {
            line(out, header_);
        }
        for (const auto& row : rows_) {
            line(out, row);
        }
    }
    // For a table built with its own stream; out_ is null in the other kind. It has to be called
    // after the last row, or a listing of up to kHeldRows rows would never be printed.
    void finish() { print(*out_); }

private:
    // Fixes which columns are shown and how wide they are, from the header and the rows held now.
    // With `whole` true these are all the rows there will be, so columns of empty or "-" cells are
    // dropped and the minimum widths are ignored. With false, later rows may fill such a column,
    // so every column stays and least_ applies. Each row needs a cell for every header column.
    void layOut(bool whole)
    {
        keep_.assign(header_.size(), !whole);
        width_.assign(header_.size(), 0);
        for (std::size_t c = 0; c < header_.size(); ++c) {
            width_[c] = std::max(header_[c].size(), whole ? 0 : least_[c]);
            for (const auto& row : rows_) {
                keep_[c] = keep_[c] || (!row[c].empty() && row[c] != "-");
                width_[c] = std::max(width_[c], row[c].size());
            }
        }
    }
    // Pads each cell up to where its column ends. `column` follows the planned layout, not the
    // text, so a wide cell is made up for as soon as there is room. With widths 3 and 5, a first
    // cell of 6 characters puts the second at offset 8 instead of 5; if that one has a single
    // character, the text is padded from 9 to 10, and a third cell starts at 12 as planned.
    void line(std::ostream& out, const std::vector<std::string>& cells) const
    {
        std::string text;
        std::size_t column = 0; // where this cell's column starts; a wide cell before it moves it on
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (!keep_[c]) {
                continue;
            }
            if (!text.empty()) {
                text += "  ";
            }
            text += cells[c];
            column += width_[c] + 2;
            if (text.size() < column - 2) {
                text.append(column - 2 - text.size(), ' ');
            }
        }
        // The last cell was padded like the others; its blanks would only lengthen lines and show
        // up in copied text.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out << text << "\n";
    }

    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
    // Null for a table held whole. When set, it is both where rows go and what allows add() to
    // start writing before the end.
    std::ostream* out_ = nullptr;
    std::vector<std::size_t> least_;
    // This and width_ are empty until layOut() has run, so line() must not be called before it.
    std::vector<bool> keep_;
    std::vector<std::size_t> width_;
    bool streaming_ = false;
};

// --- arguments: CLI11 takes the command line; options may come anywhere, "--" ends them ---

struct Arguments {
    std::optional<std::string> library;
    std::optional<std::string> album;
    std::optional<std::string> subtypes;
    std::optional<std::string> backup;
    std::optional<std::string> olderThan;
    std::optional<std::string> complete; // what the shell's completion asks for (not in the usage)
    std::set<std::string> flags;         // --json, --quiet, -r, --off, --albums, --repair, --help, --version
    std::vector<std::string> words;      // the command (as typed) and its words
    std::string misplaced;               // another command's option, given to this one
};

// A flag as CLI11 knows it ("-q,--quiet"), and the one name the commands ask for.
struct FlagName {
    const char* names;
    const char* key;
};
constexpr FlagName kFlags[] = {
    {"--json", "--json"},       {"-q,--quiet", "--quiet"}, {"-r,--recursive", "-r"},      {"--off", "--off"},
    {"--albums", "--albums"},   {"--repair", "--repair"},  {"-v,--verbose", "--verbose"}, {"--deleted", "--deleted"},
    {"--dry-run", "--dry-run"},
};

// The options that take a value, with where the value goes.
std::optional<std::string>* valueSlot(Arguments& a, std::string_view name)
{
    if (name == "--library") {
        return &a.library;
    }
    if (name == "--album") {
        return &a.album;
    }
    if (name == "--subtype") {
        return &a.subtypes;
    }
    if (name == "--from-backup") {
        return &a.backup;
    }
    if (name == "--older-than") {
        return &a.olderThan;
    }
    if (name == "--complete") {
        return &a.complete;
    }
    return nullptr;
}

class Session;

// Each command: its name (and the other spellings it takes), its options, and what runs it.
struct Command {
    const char* name;
    std::vector<const char*> aliases;
    std::vector<const char*> options; // keys of kFlags, or options with a value
    std::function<int(Session&, const Arguments&, bool terminal)> run;
};

// "; did you mean 'list'?" for a word close to a known one, else nothing.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& known)
{
    const std::string closest = closestCandidate(typed, known);
    return closest.empty() ? std::string() : "; did you mean '" + closest + "'?";
}

// Every name an option of `app` answers to, "-q" and "--quiet" alike.
void addOptionNames(const CLI::App& app, std::vector<std::string>& names)
{
    for (const CLI::Option* option : app.get_options()) {
        for (const auto& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const auto& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
}

// The command line as the commands read it. The options before the command are those of the program, CLI11's
// subcommands take only their own after it: so the command word is found first and parsing starts at it, with
// what came before it after it. A word CLI11 could not place is ours to explain, in our own words; `known`
// is the command once it is one, so that the error points to that command's help.
Arguments parse(const std::vector<std::string>& args, const std::vector<Command>& commands, std::string& known)
{
    Arguments parsed;
    CLI::App app("photolib", "photolib");
    app.set_help_flag(); // the help texts are ours (usage() and each command's lines of it)
    app.allow_extras();  // what fits nowhere is reported below, with a suggestion
    app.fallthrough();
    app.require_subcommand(0, 1); // a command's words may be other commands' names ("album create list")
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::vector<std::pair<CLI::Option*, std::optional<std::string>*>> values;
    auto addValue = [&](CLI::App& to, const char* name) {
        values.emplace_back(to.add_option(name), valueSlot(parsed, name));
    };
    auto addFlag = [&](CLI::App& to, const char* names, const char* key) {
        to.add_flag_callback(names, [&parsed, key] { parsed.flags.insert(key); });
    };
    addValue(app, "--library");
    addValue(app, "--complete");
    addFlag(app, "-h,--help", "--help");
    addFlag(app, "--version", "--version");
    // Words without number: an unmet minimum keeps every word (those after "--" too) with the command.
    const auto anyNumber = [](CLI::Option* option) {
        return option->expected(CLI::detail::expected_max_vector_size, CLI::detail::expected_max_vector_size)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    CLI::Option* words = anyNumber(app.add_option("words"));
    std::vector<std::pair<CLI::App*, CLI::Option*>> subcommands;
    std::vector<std::string> commandWords;
    for (const auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command.name);
        commandWords.emplace_back(command.name);
        for (const char* alias : command.aliases) {
            sub->alias(alias);
            commandWords.emplace_back(alias);
        }
        for (const char* option : command.options) {
            const auto* flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                            [&](const FlagName& f) { return std::string_view(f.key) == option; });
            if (flag != std::end(kFlags)) {
                addFlag(*sub, flag->names, flag->key);
            } else {
                addValue(*sub, option);
            }
        }
        subcommands.emplace_back(sub, anyNumber(sub->add_option("words")));
    }

    // Where the command is: the first word that is neither an option nor an option's value. The shell's
    // completion names no command, and its words may be any.
    const bool completing =
        std::any_of(args.begin(), std::find(args.begin(), args.end(), "--"),
                    [](const std::string& arg) { return arg == "--complete" || arg.rfind("--complete=", 0) == 0; });
    std::vector<std::string> ordered = args;
    std::string commandWord;
    const auto isCommand = [&](const std::string& word) {
        return std::find(commandWords.begin(), commandWords.end(), word) != commandWords.end();
    };
    for (std::size_t i = 0; i < args.size() && !completing; ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            i += valueSlot(parsed, arg) != nullptr ? 1 : 0; // its value, given apart
            continue;
        }
        const std::size_t at = arg == "--" ? i + 1 : i; // "-- list" is still the command list
        if (at < args.size() && isCommand(args[at])) {
            commandWord = args[at];
            ordered.erase(ordered.begin() + static_cast<std::ptrdiff_t>(at));
            ordered.insert(ordered.begin(), commandWord);
        }
        break;
    }
    if (completing) {
        for (auto& [sub, subWords] : subcommands) {
            sub->disabled();
        }
    }

    // CLI11 would take the next word for the value of "--album=".
    for (const auto& arg : args) {
        if (arg == "--") {
            break;
        }
        if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=') {
            throw UsageError{arg.substr(0, arg.size() - 1) + " needs a value"};
        }
    }
    std::reverse(ordered.begin(), ordered.end()); // CLI11 takes its arguments last first
    try {
        app.parse(ordered);
    } catch (const CLI::ArgumentMismatch& e) {
        // "--library: 1 required TEXT missing": an option without its value.
        const std::string message = e.what();
        if (message.find(" required ") != std::string::npos && message.find(':') != std::string::npos) {
            throw UsageError{message.substr(0, message.find(':')) + " needs a value"};
        }
        throw UsageError{message};
    } catch (const CLI::ParseError& e) {
        throw UsageError{e.what()};
    }
    const CLI::App* chosen = nullptr;
    CLI::Option* chosenWords = words;
    for (auto& [sub, subWords] : subcommands) {
        if (sub->parsed()) {
            chosen = sub;
            chosenWords = subWords;
            known = sub->get_name();
            parsed.words.push_back(commandWord.empty() ? known : commandWord); // as typed
        }
    }
    if (chosen && !words->results().empty()) { // "photolib lst list": the first word is the command meant
        known.clear();
        const std::string& word = words->results().front();
        throw UsageError{"unknown command '" + word + "'" + didYouMean(word, commandWords)};
    }
    for (const auto& [option, slot] : values) {
        if (option->count() > 0) {
            *slot = option->results().back();
        }
    }
    // The words as typed: CLI11's own reading of a value would take "{}" for an empty list.
    const auto& given = chosenWords->results();
    parsed.words.insert(parsed.words.end(), given.begin(), given.end());

    auto extras = app.remaining(true);
    extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end()); // CLI11 keeps the "--" it saw
    if (!extras.empty()) {
        const std::string& extra = extras.front();
        const std::string name = extra.substr(0, extra.find('='));
        std::vector<std::string> anyCommand;
        for (const auto& [sub, subWords] : subcommands) {
            addOptionNames(*sub, anyCommand);
        }
        const bool ofACommand = std::find(anyCommand.begin(), anyCommand.end(), name) != anyCommand.end();
        if (!ofACommand) {
            // The closest of what this command (with the program's own) takes; before a command, of any.
            std::vector<std::string> candidates;
            addOptionNames(app, candidates);
            if (chosen) {
                addOptionNames(*chosen, candidates);
            } else {
                candidates.insert(candidates.end(), anyCommand.begin(), anyCommand.end());
            }
            throw UsageError{"unknown option '" + extra + "'" + didYouMean(name, candidates)};
        }
        // Another command's option: said once any --help has had its say (with no command, that is said).
        parsed.misplaced = name;
    }
    return parsed;
}

// What the commands share while one of them runs. asset(), deletedAsset() and album() give exactly
// one match or throw a Failure that explains why not, so handlers use the result without testing
// it. The streams are held by reference and must outlive the Session.
class Session {
public:
    Session(std::string path, std::ostream& out, std::ostream& err) : path_(std::move(path)), out_(out), err_(err) {}

    // Only init passes true for `create`. The other commands that open a library want one that
    // exists, so that a mistyped path is reported instead of starting an empty library there.
    void open(bool create)
    {
        std::shared_ptr<NSError> error;
        library_ = PHPhotoLibrary::openLibraryAtPath(path_, create, error);
        if (!library_) {
            // The error object may be absent, and the message must name the library either way.
            throw Failure{error ? error->localizedDescription() : "photo library " + path_ + ": cannot be opened"};
        }
        // Forgets what an earlier use in the same process may have left, so that checkRead()
        // reports only reads made from now on.
        PHCommandSupport::clearReadFailure();
    }

    // A fetch that could not read the store answers what was read before (nothing, in a fresh process): a
    // listing made of that would be a lie, so the command fails with the cause instead.
    void checkRead() const
    {
        // Meant to be called after a fetch and before its emptiness is taken as a fact, or before
        // a listing made from it counts as a success.
        if (auto failure = PHCommandSupport::readFailure()) {
            throw Failure{"photo library " + path_ + ": " + *failure};
        }
    }

    // Runs the changes as one batch and turns a returned error into a Failure, so the lines after
    // a call to edit() run only when the batch went through. That is why handlers print their
    // results after it. They also resolve each name before it, so that a bad operand is found
    // while nothing has changed.
    void edit(const std::function<void(PHChangeRequest&)>& changes)
    {
        if (auto error = library_->performChangesAndWait(changes)) {
            throw Failure{error->localizedDescription()};
        }
    }

    // An asset by identifier or a prefix of it, in any case. An ambiguous prefix lists the candidates.
    std::shared_ptr<PHAsset> asset(const std::string& text)
    {
        const std::string wanted = asciiUppercase(text);
        // An empty text is the beginning of every identifier, so it would otherwise list arbitrary
        // assets as candidates, or pick the only one in a library of one.
        if (wanted.empty()) {
            throw Failure{"no asset " + text};
        }
        std::vector<std::shared_ptr<PHAsset>> matches = library_->assetsWithLocalIdentifierPrefix(wanted);
        for (const auto& a : matches) {
            // An identifier given in full wins at once, even if other identifiers begin with it;
            // it could not be told apart by typing more.
            if (asciiUppercase(a->localIdentifier()) == wanted) {
                return a;
            }
        }
        if (matches.size() == 1) {
            return matches.front();
        }
        if (matches.empty()) {
            checkRead(); // a store that could not be read is the reason, not the asset
            throw Failure{"no asset " + text};
        }
        std::string message = "asset prefix " + text + " is ambiguous; candidates:";
        // Names at most ten and counts the others: 25 matches give ten lines and "... and 15
        // more". The file name is added since identifiers alone tell a person little.
        for (std::size_t i = 0; i < matches.size() && i < 10; ++i) {
            message += "\n  " + matches[i]->localIdentifier() + "  " + matches[i]->originalFilename();
        }
        if (matches.size() > 10) {
            message += "\n  ... and " + std::to_string(matches.size() - 10) + " more";
        }
        throw Failure{message};
    }

    // An asset in Recently Deleted by identifier or a prefix of it, in any case, as asset() finds the others.
    PHPhotoLibrary::DeletedAsset deletedAsset(const std::string& text)
    {
        const std::string wanted = asciiUppercase(text);
        std::vector<PHPhotoLibrary::DeletedAsset> matches;
        // Walks all of Recently Deleted, keeping prefix matches until an exact one ends the
        // search. An empty text matches nothing here, so it ends as "no asset" instead of as a
        // list of everything.
        for (auto& deleted : library_->recentlyDeletedAssets()) {
            const std::string id = asciiUppercase(deleted.localIdentifier);
            if (!wanted.empty() && id == wanted) {
                return deleted;
            }
            if (!wanted.empty() && id.rfind(wanted, 0) == 0) {
                matches.push_back(std::move(deleted));
            }
        }
        // Asked before the matches are judged, because after a failed read the list may be short:
        // a single match might then not be the only one, and no match would prove nothing.
        checkRead();
        if (matches.size() == 1) {
            return matches.front();
        }
        if (matches.empty()) {
            throw Failure{"no asset " + text + " in Recently Deleted"};
        }
        std::string message = "asset prefix " + text + " is ambiguous in Recently Deleted; candidates:";
        for (std::size_t i = 0; i < matches.size() && i < 10; ++i) {
            message += "\n  " + matches[i].localIdentifier + "  " + matches[i].originalFilename;
        }
        if (matches.size() > 10) {
            message += "\n  ... and " + std::to_string(matches.size() - 10) + " more";
        }
        throw Failure{message};
    }

    std::shared_ptr<PHFetchResult<PHAssetCollection>> userAlbums()
    {
        auto options = std::make_shared<PHFetchOptions>();
        // The order by title is what `list --albums` prints and the order in which `info` names
        // the albums of an asset.
        options->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("localizedTitle", true)});
        return library_->fetchAssetCollections(PHAssetCollectionType::album, PHAssetCollectionSubtype::any, options);
    }

    // An album by identifier (or its prefix, any case) or by its exact title when only one album has it.
    // Smart albums are found too, by identifier or title; `toEdit` refuses them, saying what edits them.
    std::shared_ptr<PHAssetCollection> album(const std::string& text, bool toEdit = false)
    {
        // A user album comes first: one made before titles had to differ may share a smart album's title.
        if (auto own = userAlbum(text)) {
            return own;
        }
        if (auto smart = smartAlbum(text)) {
            if (!toEdit) {
                return smart;
            }
            const std::string title = smart->localizedTitle().value_or(text);
            // Membership of this one can be changed after all, though through the asset and not
            // through the album, so its message names the command that does it. The other smart
            // albums follow from the assets themselves.
            if (smart->assetCollectionSubtype() == PHAssetCollectionSubtype::smartAlbumFavorites) {
                throw Failure{"\"" + title +
                              "\" is a smart album of the favourite assets: use \"photolib favorite "
                              "ASSET...\" to add and \"photolib favorite --off ASSET...\" to remove"};
            }
            throw Failure{"\"" + title +
                          "\" is a smart album: its members follow the assets' kind, so it cannot be "
                          "edited"};
        }
        throw Failure{"no album " + text};
    }

    // Compares the whole title and the whole identifier, both in any letter case, and returns null
    // when nothing fits. Prefixes are not tried, unlike for the user's own albums.
    std::shared_ptr<PHAssetCollection> smartAlbum(const std::string& text)
    {
        const std::string wanted = asciiUppercase(text);
        std::shared_ptr<PHAssetCollection> found;
        library_->fetchAssetCollections(PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::any, nullptr)
            ->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool& stop) {
                if (asciiUppercase(c->localizedTitle().value_or("")) == wanted ||
                    asciiUppercase(c->localIdentifier()) == wanted) {
                    found = c;
                    stop = true;
                }
            });
        return found;
    }

    // A user album as album() finds it, or null when none matches (an ambiguous text still throws).
    std::shared_ptr<PHAssetCollection> userAlbum(const std::string& text)
    {
        const std::string wanted = asciiUppercase(text);
        std::vector<std::shared_ptr<PHAssetCollection>> byId, byTitle;
        std::shared_ptr<PHAssetCollection> exact;
        userAlbums()->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
            const std::string id = asciiUppercase(c->localIdentifier());
            if (id == wanted) {
                exact = c;
            } else if (!wanted.empty() && id.rfind(wanted, 0) == 0) {
                // The empty text is tested for because it would be a prefix of each identifier and
                // make every album a candidate.
                byId.push_back(c);
            }
            // Compared with the text as typed, letter case included, while identifiers are
            // compared in upper case.
            if (c->localizedTitle().value_or("") == text) {
                byTitle.push_back(c);
            }
        });
        // A complete identifier decides the matter, even if the same text is also the title of
        // another album.
        if (exact) {
            return exact;
        }
        // One match of one kind is accepted only if the other kind has none. If one album is
        // titled "4F" and the identifier of another begins with 4F, neither is preferred and both
        // are listed as candidates, since a wrong guess could edit or delete the wrong album.
        if (byTitle.size() == 1 && byId.empty()) {
            return byTitle.front();
        }
        if (byId.size() == 1 && byTitle.empty()) {
            return byId.front();
        }
        if (byId.empty() && byTitle.empty()) {
            return nullptr;
        }
        std::string message = "album " + text + " is ambiguous; candidates:";
        for (const auto* list : {&byTitle, &byId}) {
            for (const auto& c : *list) {
                message += "\n  " + c->localIdentifier() + "  " + c->localizedTitle().value_or("");
            }
        }
        throw Failure{message};
    }

    // A title for a new or renamed album must name one album: not empty, and no other album (smart ones
    // included) has it, in any letter case. `album` is the one being renamed, if any.
    void checkAlbumTitle(const std::string& title, const std::shared_ptr<PHAssetCollection>& album = nullptr)
    {
        // Blanks, tabs and line breaks alone count as empty: such a title could hardly be seen in
        // a listing or typed as an operand.
        if (title.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
            throw Failure{"an album title cannot be empty"};
        }
        const std::string wanted = asciiUppercase(title);
        for (const auto type : {PHAssetCollectionType::smartAlbum, PHAssetCollectionType::album}) {
            library_->fetchAssetCollections(type, PHAssetCollectionSubtype::any, nullptr)
                ->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
                    const std::string existing = c->localizedTitle().value_or("");
                    // The album being renamed is passed over, so that its title may change in
                    // letter case alone, as from "trips" to "Trips"; it would otherwise collide
                    // with itself.
                    if (asciiUppercase(existing) != wanted ||
                        (album && c->localIdentifier() == album->localIdentifier())) {
                        return;
                    }
                    if (type == PHAssetCollectionType::smartAlbum) {
                        // Throwing also ends the walk over the albums. Smart albums are looked at
                        // first, so a title that clashes with both kinds is reported as a smart
                        // album's.
                        throw Failure{"\"" + existing + "\" is the title of a smart album; choose another"};
                    }
                    throw Failure{"an album titled \"" + existing + "\" already exists (" + c->localIdentifier() +
                                  "); choose another title"};
                });
        }
    }

    const std::string& path() const { return path_; }
    std::shared_ptr<PHPhotoLibrary> library() const { return library_; }
    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }

private:
    std::string path_;
    std::ostream& out_;
    std::ostream& err_;
    std::shared_ptr<PHPhotoLibrary> library_;
};

// Checks the number of operands, both bounds included; SIZE_MAX means no upper limit. Most callers
// pass all the words, so the command itself counts as one: "info ASSET" needs exactly 2.
// albumCommand() passes only what follows its verb. It is called ahead of open(), so a malformed
// command does not touch the library.
void need(const std::vector<std::string>& words, std::size_t atLeast, std::size_t atMost, const std::string& form)
{
    if (words.size() < atLeast || words.size() > atMost) {
        throw UsageError{"usage: photolib " + form};
    }
}

// "1 orphan", "2 orphans": a count with its noun, plural by adding "s" (every noun used here takes it).
std::string counted(std::size_t count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// --- add ---

struct AddTarget {
    std::string path;
    std::string failure;    // set when the path is known to fail before it is read
    std::uint64_t size = 0; // its size when it was listed (for the progress line; 0 when not known)
};

std::uint64_t sizeOf(const std::string& path)
{
    std::error_code ec;
    // The form with an error code does not throw. A file that cannot be looked at counts as 0
    // bytes, which only makes the progress less exact; the reason it fails comes out when the add
    // tries to read it.
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// The files to add, in the order given; folders (with -r) in name order, hidden entries skipped. With `sizes`,
// each with its size (for the progress line: a look at every file that only a terminal needs).
std::vector<AddTarget> expand(const std::vector<std::string>& paths, bool recursive, bool sizes)
{
    std::vector<AddTarget> targets;
    for (const auto& path : paths) {
        std::error_code ec;
        // Whatever is not a folder becomes a target as it was given, even a path that does not
        // exist, and the attempt to read it later supplies the reason. A hidden file named
        // outright is therefore taken; only what is found inside a folder is filtered by name.
        if (!fs::is_directory(path, ec)) {
            targets.push_back({path, {}, sizes ? sizeOf(path) : 0});
            continue;
        }
        if (!recursive) {
            // The refusal travels as a target whose failure is already set. The other paths still
            // go ahead, and the message appears in the order of the arguments and counts as a
            // failed file.
            targets.push_back({path, path + ": is a folder (add -r to add what it holds)"});
            continue;
        }
        std::vector<AddTarget> found;
        fs::recursive_directory_iterator it(path, ec), end;
        if (ec) {
            targets.push_back({path, path + ": cannot be read: " + ec.message()});
            continue;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) {
                found.push_back({it->path().string(), it->path().string() + ": cannot be read: " + ec.message()});
                break;
            }
            const std::string name = it->path().filename().string();
            if (!name.empty() && name[0] == '.') {
                // For a hidden folder, this must be called while the iterator still stands on it,
                // because the next step would go inside. Without it, the files below a folder such
                // as .cache would be added, as their own names need not start with a dot.
                if (it->is_directory(ec)) {
                    it.disable_recursion_pending();
                }
                continue;
            }
            std::error_code typeError;
            // Folders, sockets and other special files are passed over without a message. A
            // symbolic link to a regular file counts as one, but the walk does not enter folders
            // through links, which also keeps it out of loops.
            if (it->is_regular_file(typeError)) {
                found.push_back({it->path().string(), {}, sizes ? sizeOf(it->path().string()) : 0});
            }
        }
        // A directory is read in whatever order the file system keeps, so sorting by path makes
        // two runs alike. Each folder is sorted on its own and then appended, which leaves the
        // order of the arguments intact.
        std::sort(found.begin(), found.end(), [](const AddTarget& a, const AddTarget& b) { return a.path < b.path; });
        targets.insert(targets.end(), found.begin(), found.end());
    }
    return targets;
}

// "48.0 MB" (powers of 1000, as file managers count).
std::string byteText(double bytes)
{
    static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    // Stops at the last unit, beyond which the number simply grows. Bytes are shown whole and
    // larger units with one decimal: 999 gives "999 B", and 1,500 is divided once to give "1.5
    // kB".
    while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
        bytes /= 1000;
        ++unit;
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(unit == 0 ? 0 : 1) << bytes << " " << kUnits[unit];
    return text.str();
}

// "40 s", "3 min 5 s", "2 h 10 min".
std::string durationText(double seconds)
{
    // llround() has no defined result for infinity or NaN, so these are answered before it.
    if (!std::isfinite(seconds)) {
        return "unknown time";
    }
    // Kept between 0 and 1e9 so that the rounded value fits. Rounding comes before the unit is
    // chosen: 59.6 becomes 60 and prints as "1 min 0 s", not as "60 s".
    const auto whole = static_cast<std::int64_t>(std::llround(std::min(std::max(seconds, 0.0), 1e9)));
    if (whole < 60) {
        return std::to_string(whole) + " s";
    }
    if (whole < 3600) {
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    }
    // Seconds are dropped from an hour on. 7,800 seconds give 2 h, and 7800 / 60 = 130 minutes
    // leave 130 % 60 = 10 min.
    return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

// The progress line on a terminal: files done, and with their sizes known the bytes, the rate and the time left.
class Progress {
public:
    // With `enabled` false nothing is ever written, so callers report progress without testing for
    // a terminal themselves. Without a total of bytes the line shows a count and a rate of files
    // instead of bytes and time left.
    Progress(std::ostream& err, bool enabled, std::size_t total, std::uint64_t totalBytes = 0)
        : err_(err), enabled_(enabled), total_(total), totalBytes_(totalBytes)
    {
    }
    // Takes the line off the terminal even when an exception leaves the scope, so that an error
    // message starts on an empty line.
    ~Progress() { clear(); }

    // For work whose extent is only learned on the way, as when recoverCommand() gets the total
    // through its callback.
    void setTotal(std::size_t total) { total_ = total; }

    void show(std::size_t done, const std::string& current, std::uint64_t doneBytes = 0)
    {
        if (!enabled_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // At most about ten updates a second, as writing to the terminal for each small file would
        // slow the work down. The first call passes because nothing is shown yet, and so does the
        // first one after clear(), so the line comes back promptly after a message.
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::ostringstream line;
        line << "[" << done << "/" << total_ << "]";
        if (totalBytes_ > 0) {
            line << " " << byteText(static_cast<double>(doneBytes)) << " of "
                 << byteText(static_cast<double>(totalBytes_));
        }
        // No rate is given in the first 0.2 seconds, when dividing by so little would give wild
        // numbers. Afterwards 30 MB of 120 MB in 10 seconds gives 3.0 MB/s, and the other 90 MB at
        // that rate "30 s left".
        if (seconds > 0.2 && totalBytes_ > 0 && doneBytes > 0) {
            const double rate = static_cast<double>(doneBytes) / seconds;
            // Both counts are unsigned, so the smaller is subtracted: if more bytes were done than
            // announced, the difference would wrap around to a huge number.
            const double left = static_cast<double>(totalBytes_ - std::min(doneBytes, totalBytes_)) / rate;
            line << ", " << byteText(rate) << "/s, " << durationText(left) << " left";
        } else if (seconds > 0.2) {
            line << " " << std::fixed << std::setprecision(1) << static_cast<double>(done) / seconds << " files/s";
        }
        // The name as any other output shows it, cut at a character's start when long.
        std::string name = quotedForTerminal(current);
        if (name.size() > 50) {
            // Three dots and at most 47 bytes from the end, since the end of a path tells files
            // apart better than its beginning. Bytes whose top bits are 10 continue a UTF-8
            // character, so the cut moves right until it reaches the start of one.
            std::size_t from = name.size() - 47;
            while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xc0) == 0x80) {
                ++from;
            }
            name = "..." + name.substr(from);
        }
        line << "  " << name;
        // The return goes back to the start of the line and the sequence after it erases what was
        // there, so a short line leaves no tail of a longer one. The flush is needed because no
        // newline follows.
        err_ << "\r\033[K" << line.str() << std::flush;
        shown_ = true;
    }
    // Before any other line is written to the terminal.
    void clear()
    {
        // Does nothing when no line is on display, so it can be called before every message
        // without harm.
        if (enabled_ && shown_) {
            err_ << "\r\033[K" << std::flush;
            shown_ = false;
        }
    }

private:
    std::ostream& err_;
    bool enabled_;
    std::size_t total_;
    std::uint64_t totalBytes_;
    bool shown_ = false;
    // Runs from the moment the object is made, not from the first show(), so a Progress should be
    // created right before the work whose rate it shows.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

// Copies files into the library and returns 1 if one or more failed. expand() makes the list of
// targets, and each batch tries them in turn and gathers what happened in `lines` and `failures`.
// These are printed only once the batch has ended, so no identifier is shown for an asset that was
// not kept. A file that cannot be added does not stop the run; a batch that cannot be committed
// does.
int addCommand(Session& s, const Arguments& a, bool terminal)
{
    std::vector<std::string> paths(a.words.begin() + 1, a.words.end());
    if (paths.empty()) {
        throw UsageError{"usage: photolib add [-r] [--album TITLE] [--subtype LIST] FILE..."};
    }
    // Left unset without the option, which is different from "none": unset tells the library that
    // nothing was asked for, while none is a choice that replaces the file's own subtypes.
    std::optional<PHAssetMediaSubtype> subtypes;
    if (a.subtypes) {
        subtypes = parseSubtypes(*a.subtypes);
    }
    const bool quiet = a.flags.count("--quiet") > 0;
    // --quiet wins when both are given.
    const bool verbose = !quiet && a.flags.count("--verbose") > 0;
    // A dry run reads and checks every file as an add does, in one batch that is then rolled back: it says what
    // would be added, what is already in the library and what would be refused, and keeps nothing.
    const bool dryRun = a.flags.count("--dry-run") > 0;
    s.open(false);
    std::optional<std::string> albumId;
    if (a.album) {
        // Looked up once, before a file is read. If no album has the title, albumId stays unset
        // and the first batch with something to put in it makes the album. Identifiers are not
        // considered here, as --album takes a title for `add`.
        s.userAlbums()->enumerateObjectsUsingBlock(
            [&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool& stop) {
                // Titles differ in more than letter case, so this finds the one album meant.
                if (asciiUppercase(c->localizedTitle().value_or("")) == asciiUppercase(*a.album)) {
                    albumId = c->localIdentifier();
                    stop = true;
                }
            });
        if (!albumId) {
            s.checkAlbumTitle(*a.album); // the album this add makes needs a title of its own
        }
    }
    // Sizes are collected only when the progress line will be shown; otherwise each is 0, and so
    // is their total.
    const auto targets = expand(paths, a.flags.count("-r") > 0, terminal && !quiet);
    std::uint64_t totalBytes = 0;
    for (const auto& target : targets) {
        totalBytes += target.size;
    }
    Progress progress(s.err(), terminal && !quiet, targets.size(), totalBytes);
    std::uint64_t doneBytes = 0;
    // `next` is the first target that no batch has taken yet. It outlives the batches and is what
    // moves the outer loop on.
    std::size_t added = 0, already = 0, failed = 0, next = 0;
    auto failedLine = [&](const std::string& message) {
        // Without this the message would be written at the end of the progress line.
        progress.clear();
        s.err() << "photolib: " << quotedForTerminal(message) << "\n"; // a file's name is in it
        ++failed;
    };
    // Committed in batches: an interrupted add keeps what earlier batches added, and a batch is one flush
    // of the file system. A batch closes after a second of work or 1,000 files, so an interruption loses
    // little while a folder of small pictures still takes only a few flushes.
    // A dry run is one batch, so that a file the same as one before it is found as an add would find it.
    const std::size_t kBatchFiles = dryRun ? SIZE_MAX : 1000;
    // Half the maximum, because it is added to the current time below: the full maximum would
    // overflow and give a moment in the past, closing the batch after one file.
    const auto kBatchTime = dryRun ? std::chrono::steady_clock::duration::max() / 2 : std::chrono::seconds(1);
    bool rolledBack = false;
    while (next < targets.size()) {
        struct Line {
            std::string id, file;
            bool already;
            std::string warning;
        };
        std::vector<Line> lines;
        std::vector<std::string> failures;
        // The position and the bytes at the start of the batch are kept outside the block, so that
        // the block can always begin from the same place.
        const std::size_t first = next;
        const std::uint64_t bytesBefore = doneBytes;
        auto error = s.library()->performChangesAndWait([&](PHChangeRequest& request) {
            // Everything the block gathers is set anew here and not assumed empty. If it were run
            // a second time for the same batch, no file would be reported or counted twice.
            lines.clear();
            failures.clear();
            doneBytes = bytesBefore;
            std::vector<std::string> ids;
            // The files this batch may take, so that the library reads and checks them ahead, on every core.
            std::vector<std::string> upcoming;
            // An upper limit, not a promise: a batch that closes on time leaves some of these
            // untouched, and the next batch announces them again. Targets already known to fail
            // are left out, as nothing will be read from them.
            for (std::size_t k = first; k < targets.size() && k - first < kBatchFiles; ++k) {
                if (targets[k].failure.empty()) {
                    upcoming.push_back(targets[k].path);
                }
            }
            request.willAddAssets(upcoming);
            const auto closes = std::chrono::steady_clock::now() + kBatchTime;
            std::size_t i = first;
            // The first target is taken whatever the clock says. Without that, a second spent
            // before the loop would close the batch empty, `next` would not move and the outer
            // loop would go round for ever.
            for (; i < targets.size() && i - first < kBatchFiles &&
                   (i == first || std::chrono::steady_clock::now() < closes);
                 ++i) {
                const auto& target = targets[i];
                progress.show(i, target.path, doneBytes);
                // Counted whether or not the file can then be added, so that the bytes done still
                // reach the total when some files fail.
                doneBytes += target.size;
                if (!target.failure.empty()) {
                    failures.push_back(target.failure);
                    continue;
                }
                std::string why;
                // An empty result means that this one file cannot be added, with the reason in
                // `why`. The batch goes on with the next file and keeps those before it.
                auto result = request.addAssetIfReadable(target.path, subtypes, why);
                if (!result) {
                    failures.push_back(why);
                    continue;
                }
                lines.push_back({result->localIdentifier, target.path, result->alreadyInLibrary, result->warning});
                // Files already in the library are included, so adding a known picture with
                // --album still puts it in the album.
                ids.push_back(result->localIdentifier);
            }
            next = i;
            // The album is made in the same batch as its first members, and only if there are
            // some, so a run in which every file fails leaves no empty album behind. Later batches
            // find albumId set and add to the same album.
            if (a.album && !ids.empty() && !dryRun) {
                if (!albumId) {
                    albumId = request.createAlbum(*a.album);
                }
                if (albumId) {
                    request.addAssetsToAlbum(*albumId, ids);
                }
            }
            if (dryRun) {
                // Noted just before the throw, so that the code after the batch can tell this
                // deliberate ending from a real error.
                rolledBack = true;
                throw std::runtime_error("a dry run keeps nothing"); // the store rolls the batch back
            }
        });
        // The error is the one thrown on purpose above. Dropping it lets the gathered lines be
        // reported as if the batch had been kept.
        if (rolledBack) {
            error.reset();
        }
        for (const auto& f : failures) {
            failedLine(f);
        }
        if (error) {
            progress.clear();
            s.err() << "photolib: " << quotedForTerminal(error->localizedDescription()) << "\n";
            // What the batch had gathered went with it, so those files count as failed, although
            // each could be read.
            failed += lines.size();
            s.err() << "photolib: " << counted(lines.size(), "file") << " of this batch "
                    << (lines.size() == 1 ? "was" : "were") << " not added\n";
            if (a.album && albumId && added == 0) {
                albumId.reset(); // the album was part of the failed batch
            }
            break;
        }
        // In a dry run, a file the same as one before it that would be added is found as that one (its
        // identifier would never be).
        std::map<std::string, std::string> wouldAdd;
        for (const auto& line : lines) {
            if (line.already) {
                ++already;
                // Re-adding a folder names every file already there only when asked; the summary counts them.
                if (verbose || (dryRun && !quiet)) {
                    progress.clear();
                    s.err() << "photolib: " << quotedForTerminal(line.file);
                    // A match means that the duplicate is a file earlier in this same run. Its
                    // identifier goes with the batch and would be of no use, so the other file is
                    // named instead.
                    if (auto same = wouldAdd.find(line.id); same != wouldAdd.end()) {
                        s.err() << ": the same as " << quotedForTerminal(same->second) << ", which would be added";
                    } else {
                        s.err() << ": already in the library as " << line.id;
                    }
                    s.err() << " (skipped)\n";
                }
            } else {
                if (dryRun) {
                    wouldAdd.emplace(line.id, line.file);
                }
                ++added;
                if (!quiet) {
                    progress.clear();
                    // New identifiers go to standard output, while warnings, skipped files and the
                    // summary go to standard error. A script can therefore read the identifiers
                    // from a pipe without filtering.
                    s.out() << (dryRun ? std::string("would add") : line.id) << "  " << quotedForTerminal(line.file)
                            << "\n";
                }
                if (!line.warning.empty()) {
                    progress.clear();
                    s.err() << "photolib: " << quotedForTerminal(line.file) << ": " << line.warning << "\n";
                }
            }
        }
    }
    progress.clear();
    // The loop ended early on a failed batch. The targets from `next` on were not taken up and
    // count as failed, so the status shows that the add is incomplete.
    if (next < targets.size()) {
        failed += targets.size() - next;
    }
    // Printed even with --quiet, since telling what would happen is all a dry run is for.
    if (dryRun) {
        s.err() << added << " would be added, " << already << " already in the library, " << failed << " would fail";
        if (a.album && !albumId && added > 0) {
            s.err() << ", album \"" << quotedForTerminal(*a.album) << "\" would be made";
        }
        s.err() << " (a dry run: nothing was changed)\n";
    } else if (!quiet) {
        s.err() << added << " added, " << already << " already in the library, " << failed << " failed\n";
    }
    return failed > 0 ? 1 : 0;
}

// --- list and info ---

// The capture time as the camera wrote it: at the offset it wrote, else (none written) in the local zone.
std::string createdText(const PHAsset& a, std::optional<int> zone)
{
    return a.creationDate() ? PHCommandSupport::timeText(a.creationDate()->timeIntervalSince1970(), zone) : "-";
}

// The cells follow kAssetHeader, and kAssetLeastWidths follows the same order, so a new column has
// to be put in all three. Duration, favourite and subtypes are left empty, not filled with a word,
// when they do not apply; a short listing then drops the column if no asset needs it.
std::vector<std::string> assetRow(const PHAsset& a, std::optional<int> zone)
{
    std::ostringstream duration;
    if (a.mediaType() == PHAssetMediaType::video) {
        duration << std::fixed << std::setprecision(2) << a.duration() << "s";
    }
    return {a.localIdentifier(),
            typeName(a.mediaType()),
            std::to_string(a.pixelWidth()) + "x" + std::to_string(a.pixelHeight()),
            duration.str(),
            createdText(a, zone),
            a.isFavorite() ? "yes" : "",
            joined(subtypeList(a.mediaSubtypes()), ","),
            a.originalFilename()};
}

const std::vector<std::string> kAssetHeader = {"ID",      "TYPE",     "SIZE",     "DURATION",
                                               "CREATED", "FAVORITE", "SUBTYPES", "NAME"};

Json assetJson(const PHAsset& a, std::optional<int> zone, std::optional<std::int64_t> position = std::nullopt)
{
    Json object = Json::object();
    if (position) {
        object["position"] = *position;
    }
    object["id"] = a.localIdentifier();
    object["mediaType"] = typeName(a.mediaType());
    object["width"] = a.pixelWidth();
    object["height"] = a.pixelHeight();
    object["duration"] = jsonNumber(a.duration());
    object["creationDate"] = isoDate(a.creationDate());
    object["creationDateOffset"] = zone && a.creationDate() ? Json(PHCommandSupport::offsetText(*zone)) : Json(nullptr);
    object["modificationDate"] = isoDate(a.modificationDate());
    object["favorite"] = a.isFavorite();
    object["subtypes"] = subtypeList(a.mediaSubtypes());
    object["originalFilename"] = textOrNull(a.originalFilename());
    return object;
}

// The least widths of the asset columns in a written table, from their kinds: an identifier's length, a
// type's longest name, a size up to 99999x99999, a duration up to 99999.99s, a local date's one format.
const std::vector<std::size_t> kAssetLeastWidths = {43, 7, 11, 9, 26, 3, 0, 0};
// Positions in an album, up to 9,999,999.
constexpr std::size_t kPositionLeastWidth = 7;

void listCommand(Session& s, const Arguments& a)
{
    need(a.words, 1, 1, "list [--albums | --album ALBUM] [--json]");
    const bool json = a.flags.count("--json") > 0;
    if (a.flags.count("--albums") && a.album) {
        throw UsageError{"list takes --albums or --album, not both"};
    }
    s.open(false);
    auto lib = s.library();
    if (a.flags.count("--albums")) {
        // The albums from the library; their counts from the store, in one pass each (a count through a fetch
        // of each album's assets would build every asset of the library first).
        std::map<std::string, std::int64_t> counts;
        try {
            counts = PHCommandSupport::assetCounts(s.path());
        } catch (const std::exception& e) {
            throw Failure{e.what()};
        }
        Table table({"ID", "KIND", "TITLE", "COUNT"});
        std::vector<Json> objects;
        auto add = [&](const std::shared_ptr<PHFetchResult<PHAssetCollection>>& result, const char* kind) {
            result->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
                const auto found = counts.find(c->localIdentifier());
                const auto count = found == counts.end() ? 0 : found->second;
                const std::string title = c->localizedTitle().value_or("");
                table.add({c->localIdentifier(), kind, title, std::to_string(count)});
                objects.push_back({{"id", c->localIdentifier()}, {"kind", kind}, {"title", title}, {"count", count}});
            });
        };
        add(lib->fetchAssetCollections(PHAssetCollectionType::smartAlbum, PHAssetCollectionSubtype::any, nullptr),
            "smart");
        add(s.userAlbums(), "album");
        if (json) {
            s.out() << jsonList(objects) << "\n";
        } else {
            table.print(s.out());
        }
        return;
    }
    // Rows are written as the store gives them, in the order a fetch gives (an album's: the album's).
    const bool inAlbum = a.album.has_value();
    std::shared_ptr<PHAssetCollection> album;
    if (inAlbum) {
        album = s.album(*a.album);
    }
    auto header = kAssetHeader;
    auto least = kAssetLeastWidths;
    if (inAlbum) {
        header.insert(header.begin(), "POS");
        least.insert(least.begin(), kPositionLeastWidth);
    }
    Table table(header, s.out(), least);
    bool first = true;
    try {
        PHCommandSupport::listAssets(
            s.path(), album, [&](const PHAsset& asset, std::int64_t index, std::optional<int> zone) {
                if (json) {
                    s.out() << (first ? "[" : ",\n ")
                            << jsonText(
                                   assetJson(asset, zone, inAlbum ? std::optional<std::int64_t>(index) : std::nullopt));
                    first = false;
                    return;
                }
                auto row = assetRow(asset, zone);
                if (inAlbum) {
                    row.insert(row.begin(), std::to_string(index));
                }
                table.add(std::move(row));
            });
    } catch (const std::exception& e) {
        if (json && !first) {
            s.out() << "\n"; // the error goes to standard error; what was written ends its line
        }
        throw Failure{e.what()};
    }
    if (json) {
        s.out() << (first ? "[" : "") << "]\n";
    } else {
        table.finish();
    }
}

void infoCommand(Session& s, const Arguments& a)
{
    need(a.words, 2, 2, "info ASSET [--json]");
    s.open(false);
    auto asset = s.asset(a.words[1]);
    // The albums it is in from the store's member index, named in the albums' order.
    std::set<std::string> containing;
    PHCommandSupport::AssetDetails details;
    try {
        const auto found = PHCommandSupport::albumsOfAsset(s.path(), asset->localIdentifier());
        containing.insert(found.begin(), found.end());
        details = PHCommandSupport::assetDetails(s.path(), asset->localIdentifier());
    } catch (const std::exception& e) {
        throw Failure{e.what()};
    }
    const auto coordinate = [](const std::optional<double>& degrees) {
        std::ostringstream out;
        out << std::fixed << std::setprecision(6) << *degrees;
        return out.str();
    };
    std::vector<std::pair<std::string, std::string>> albums;
    s.userAlbums()->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
        if (containing.count(c->localIdentifier())) {
            albums.emplace_back(c->localIdentifier(), c->localizedTitle().value_or(""));
        }
    });
    // A link where the original should be is never read through: its size is not the original's.
    std::string problem;
    const auto size = PHCommandSupport::originalFileSize(asset->originalPath(), problem);
    if (a.flags.count("--json")) {
        Json object = assetJson(*asset, details.creationOffset);
        object["originalPath"] = asset->originalPath();
        object["fileSize"] = size ? Json(*size) : Json(nullptr);
        object["cameraMake"] = textOrNull(details.cameraMake);
        object["cameraModel"] = textOrNull(details.cameraModel);
        object["lensModel"] = textOrNull(details.lensModel);
        // Degrees to six places (about 0.1 m), as the metadata gives them.
        const auto degrees = [](const std::optional<double>& value) {
            return value ? Json(std::round(*value * 1e6) / 1e6) : Json(nullptr);
        };
        object["latitude"] = degrees(details.latitude);
        object["longitude"] = degrees(details.longitude);
        object["albums"] = Json::array();
        for (const auto& [id, title] : albums) {
            object["albums"].push_back({{"id", id}, {"title", title}});
        }
        s.out() << jsonText(object) << "\n";
        return;
    }
    std::ostringstream duration;
    duration << std::fixed << std::setprecision(2) << asset->duration() << " s";
    std::string albumText;
    for (const auto& [id, title] : albums) {
        albumText += (albumText.empty() ? "" : ", ") + quotedForTerminal(title);
    }
    std::string camera = details.cameraMake;
    // Most cameras repeat their make in the model ("Canon" / "Canon EOS R6"): said once.
    if (details.cameraModel.rfind(details.cameraMake, 0) == 0) {
        camera = details.cameraModel;
    } else if (!details.cameraModel.empty()) {
        camera += (camera.empty() ? "" : " ") + details.cameraModel;
    }
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"identifier", asset->localIdentifier()},
        {"type", typeName(asset->mediaType())},
        {"size", std::to_string(asset->pixelWidth()) + " x " + std::to_string(asset->pixelHeight()) + " pixels"},
        {"duration", asset->mediaType() == PHAssetMediaType::video ? duration.str() : "-"},
        {"created", createdText(*asset, details.creationOffset)},
        {"modified", localDate(asset->modificationDate())},
        {"favorite", asset->isFavorite() ? "yes" : "no"},
        {"subtypes",
         subtypeList(asset->mediaSubtypes()).empty() ? "-" : joined(subtypeList(asset->mediaSubtypes()), ", ")},
        {"file name", asset->originalFilename().empty() ? "- (added before names were kept)"
                                                        : quotedForTerminal(asset->originalFilename())},
        {"original", (asset->originalPath().empty() ? std::string("-") : quotedForTerminal(asset->originalPath())) +
                         (size ? std::string() : " (" + problem + ")")},
        {"file size", size ? std::to_string(*size) + " bytes" : "-"},
        {"camera", camera.empty() ? "-" : quotedForTerminal(camera)},
        {"lens", details.lensModel.empty() ? "-" : quotedForTerminal(details.lensModel)},
        {"location", details.latitude ? coordinate(details.latitude) + ", " + coordinate(details.longitude) : "-"},
        {"albums", albumText.empty() ? "-" : albumText},
    };
    // Values start in one column, a space past the longest label ("identifier: ").
    std::size_t labels = 0;
    for (const auto& field : fields) {
        labels = std::max(labels, field.first.size());
    }
    for (const auto& [name, value] : fields) {
        s.out() << std::left << std::setw(static_cast<int>(labels + 2)) << (name + ":") << value << "\n";
    }
}

// --- albums, access, check ---

void albumCommand(Session& s, const Arguments& a)
{
    // Each verb counts its operands, opens the library, resolves names to identifiers and only
    // then edits, so a mistake in an operand leaves the library as it was. The arms differ mainly
    // in which lookups they make.
    if (a.words.size() < 2) {
        throw UsageError{"usage: photolib album create|rename|delete|add|remove|move ..."};
    }
    const std::string& verb = a.words[1];
    std::vector<std::string> rest(a.words.begin() + 2, a.words.end());
    if (verb == "create") {
        need(rest, 1, 1, "album create TITLE");
        s.open(false);
        s.checkAlbumTitle(rest[0]);
        std::optional<std::string> id;
        // The identifier is set inside the batch but printed only after edit() returns, so a
        // script never receives one for an album whose creation failed.
        s.edit([&](PHChangeRequest& r) { id = r.createAlbum(rest[0]); });
        s.out() << id.value_or("") << "\n";
    } else if (verb == "rename") {
        need(rest, 2, 2, "album rename ALBUM TITLE");
        s.open(false);
        // `true` asks album() to refuse smart albums, here and in the other verbs that change an
        // existing album.
        auto album = s.album(rest[0], true);
        s.checkAlbumTitle(rest[1], album);
        auto id = album->localIdentifier();
        s.edit([&](PHChangeRequest& r) { r.renameAlbum(id, rest[1]); });
    } else if (verb == "delete") {
        need(rest, 1, 1, "album delete ALBUM");
        s.open(false);
        auto id = s.album(rest[0], true)->localIdentifier();
        s.edit([&](PHChangeRequest& r) { r.deleteAlbum(id); });
    } else if (verb == "add" || verb == "remove") {
        need(rest, 2, SIZE_MAX, "album " + verb + " ALBUM ASSET...");
        s.open(false);
        auto id = s.album(rest[0], true)->localIdentifier();
        std::vector<std::string> assets;
        // All the assets are resolved before the batch opens. One unknown or ambiguous name
        // therefore fails the whole command, instead of leaving some assets added and others not.
        for (std::size_t i = 1; i < rest.size(); ++i) {
            assets.push_back(s.asset(rest[i])->localIdentifier());
        }
        s.edit([&](PHChangeRequest& r) {
            if (verb == "add") {
                r.addAssetsToAlbum(id, assets);
            } else {
                r.removeAssetsFromAlbum(id, assets);
            }
        });
    } else if (verb == "move") {
        need(rest, 3, 3, "album move ALBUM ASSET POSITION");
        std::int64_t position = 0;
        std::size_t used = 0;
        try {
            position = std::stoll(rest[2], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // stoll() stops at the first character it cannot use: "3x" reads as 3 with `used` 1, which
        // differs from the length 2 and is refused. A text like "-1" gets this far because parse()
        // takes negative numbers for words, and the second test refuses it.
        if (used != rest[2].size() || position < 0) {
            throw UsageError{"POSITION must be a whole number from 0: " + rest[2]};
        }
        s.open(false);
        auto album = s.album(rest[0], true);
        auto asset = s.asset(rest[1]);
        // Membership and size from the store's indexes (a fetch of the members builds every asset).
        std::vector<std::string> containing;
        std::int64_t count = 0;
        try {
            containing = PHCommandSupport::albumsOfAsset(s.path(), asset->localIdentifier());
            const auto counts = PHCommandSupport::assetCounts(s.path());
            const auto found = counts.find(album->localIdentifier());
            count = found == counts.end() ? 0 : found->second;
        } catch (const std::exception& e) {
            throw Failure{e.what()};
        }
        // Moving applies only to a member, so this is settled first, with a message that names
        // both the asset and the album.
        if (std::find(containing.begin(), containing.end(), album->localIdentifier()) == containing.end()) {
            throw Failure{"asset " + asset->localIdentifier() + " is not in album " +
                          album->localizedTitle().value_or("")};
        }
        // The asset is already a member, so the last valid position is count - 1: an album of 3
        // takes 0, 1 and 2. The membership test above also means that `count` is not expected to
        // be 0 in this message.
        if (position >= count) {
            throw Failure{"position " + rest[2] + " is past the end of album " + album->localizedTitle().value_or("") +
                          " (positions 0 to " + std::to_string(count - 1) + "; see photolib list --album)"};
        }
        s.edit([&](PHChangeRequest& r) {
            r.moveAssetInAlbum(album->localIdentifier(), asset->localIdentifier(), position);
        });
    } else {
        throw UsageError{"unknown album command '" + verb + "'"};
    }
}

void accessCommand(Session& s, const Arguments& a)
{
    if (a.words.size() < 2) {
        throw UsageError{"usage: photolib access set APP-ID STATUS | access show [--json]"};
    }
    if (a.words[1] == "show") {
        need(a.words, 2, 2, "access show [--json]");
        s.open(false);
        Table table({"APP", "STATUS"});
        std::vector<Json> objects;
        for (const auto& [app, status] : s.library()->authorizationRecords()) {
            table.add({app, statusName(status)});
            objects.push_back({{"app", app}, {"status", statusName(status)}});
        }
        if (a.flags.count("--json")) {
            s.out() << jsonList(objects) << "\n";
        } else {
            table.print(s.out());
        }
    } else if (a.words[1] == "set") {
        if (a.flags.count("--json")) {
            throw UsageError{"option --json does not apply to 'access set'"};
        }
        need(a.words, 4, 4, "access set APP-ID STATUS");
        std::optional<PHAuthorizationStatus> status;
        for (const auto& [name, value] : statusNames()) {
            if (a.words[3] == name || a.words[3] == std::to_string(static_cast<std::int64_t>(value))) {
                status = value;
            }
        }
        if (!status) {
            throw UsageError{"unknown status '" + a.words[3] +
                             "' (expected notDetermined, restricted, denied, authorized or limited)"};
        }
        s.open(false);
        s.edit([&](PHChangeRequest& r) { r.setAuthorizationStatus(a.words[2], *status); });
    } else {
        throw UsageError{"unknown access command '" + a.words[1] + "'"};
    }
}

int checkCommand(Session& s, const Arguments& a)
{
    need(a.words, 1, 1, "check [--repair]");
    const bool repair = a.flags.count("--repair") > 0;
    s.open(false);
    PHLibraryCheck report;
    try {
        report = PHLibraryCheck::run(s.path(), repair);
    } catch (const std::exception& e) {
        throw Failure{e.what()};
    }
    for (std::size_t i = 0; i < report.orphans.size(); ++i) {
        const auto& file = report.orphans[i];
        if (repair && i < report.recoveredOrphans.size()) {
            s.out() << "recovered: " << quotedForTerminal(file) << " -> "
                    << quotedForTerminal(report.recoveredOrphans[i]) << " (no asset names it)\n";
        } else {
            s.out() << "orphan: " << quotedForTerminal(file) << " (no asset names it)\n";
        }
    }
    for (const auto& o : report.outside) {
        s.out() << "outside: " << quotedForTerminal(o.localIdentifier) << "  " << quotedForTerminal(o.path)
                << " (path outside the library)\n";
    }
    for (const auto& link : report.links) {
        s.out() << "link: " << quotedForTerminal(link)
                << " (a symbolic link where the library's own file or folder should be)\n";
    }
    for (const auto& file : report.staged) {
        s.out() << (repair ? "removed" : "staged") << ": " << quotedForTerminal(file)
                << " (left by an interrupted add)\n";
    }
    for (const auto& file : report.recovered) {
        s.out() << (repair ? "restored" : "unplaced") << ": " << quotedForTerminal(file)
                << " (committed, still in the staging folder)\n";
    }
    for (const auto& m : report.missing) {
        s.out() << "missing: " << quotedForTerminal(m.localIdentifier) << "  " << quotedForTerminal(m.path) << "\n";
    }
    for (const auto& folder : report.busy) {
        s.out() << "busy: " << quotedForTerminal(folder) << " (an add is running)\n";
    }
    for (const auto& list : report.miscounted) {
        s.out() << (repair ? "recounted" : "miscounted") << ": " << quotedForTerminal(list)
                << " (its kept count disagrees with its assets)\n";
    }
    printThumbnailCheck(report, repair, s.out());
    const std::size_t fixable =
        report.orphans.size() + report.staged.size() + report.recovered.size() + report.miscounted.size();
    if (repair) {
        s.err() << fixable << " fixed, " << counted(report.missing.size(), "missing original") << " left";
    } else {
        s.err() << counted(report.orphans.size(), "orphan") << ", "
                << counted(report.missing.size(), "missing original") << ", "
                << counted(report.staged.size() + report.recovered.size(), "staged file");
        if (!report.miscounted.empty()) {
            s.err() << ", " << counted(report.miscounted.size(), "miscounted list");
        }
    }
    if (!report.outside.empty() || !report.links.empty()) {
        s.err() << ", " << counted(report.outside.size(), "path") << " outside the library, "
                << counted(report.links.size(), "link") << " (left alone)";
    }
    if (!report.missing.empty()) {
        s.err() << " (put the files back, or remove those assets with photolib rm)";
    } else if (!repair && fixable > 0) {
        s.err() << " (photolib check --repair fixes them)";
    }
    s.err() << "\n";
    const bool foreign = !report.outside.empty() || !report.links.empty();
    return report.missing.empty() && !foreign && (repair || fixable == 0) ? 0 : 1;
}

// Works from the path alone and never calls open(), because a damaged database, the very thing to
// be replaced, may keep the library from opening.
int recoverCommand(Session& s, const Arguments& a, bool terminal)
{
    need(a.words, 1, 1, "recover [--from-backup FILE]");
    // An empty name is how the call below says "no backup". Without this test, `--from-backup=`,
    // as when a script's variable is empty, would quietly rebuild from the originals and lose the
    // albums and favourites the user meant to restore.
    if (a.backup && a.backup->empty()) {
        throw UsageError{"--from-backup needs a file"};
    }
    PHLibraryRecovery report;
    {
        // Lives in a scope of its own, so that its destructor erases the progress line before the
        // report is printed, or before run() prints the error if the recovery throws.
        Progress progress(s.err(), terminal, 0);
        try {
            report = PHLibraryRecovery::run(s.path(), a.backup.value_or(""), [&](std::size_t done, std::size_t total) {
                progress.setTotal(total);
                progress.show(done, "reading originals");
            });
        } catch (const std::exception& e) {
            throw Failure{e.what()};
        }
    }
    for (const auto& file : report.placed) {
        s.out() << "placed: " << quotedForTerminal(file) << " (left in staging by an interrupted add)\n";
    }
    for (const auto& file : report.skipped) {
        s.out() << "skipped: " << quotedForTerminal(file.path) << " (" << file.reason << ")\n";
    }
    // An empty name means that there is no old database to point to.
    if (!report.kept.empty()) {
        s.err() << "the old database is kept as " << quotedForTerminal(report.kept) << "\n";
    }
    if (a.backup) {
        s.err() << "restored " << counted(static_cast<std::size_t>(report.restored), "asset") << " from "
                << quotedForTerminal(*a.backup) << ", added " << counted(report.adopted.size(), "original")
                << " it lacked";
    } else {
        s.err() << "rebuilt the library from " << counted(report.adopted.size(), "original")
                << " (albums, favourites and access decisions are not in the originals)";
    }
    if (!report.skipped.empty()) {
        s.err() << "; " << counted(report.skipped.size(), "file") << " skipped, left where "
                << (report.skipped.size() == 1 ? "it is" : "they are");
    }
    s.err() << "\n";
    // A skipped file gives status 1 even though the library was rebuilt, so that a script does not
    // take the result for complete.
    return report.skipped.empty() ? 0 : 1;
}

// --- Recently Deleted: rm moves assets there, restore brings them back, purge deletes them for good ---

// How long Recently Deleted keeps an asset before the next rm or purge deletes it for good.
constexpr int kKeepDeletedDays = 30;
constexpr double kSecondsPerDay = 86400;

// The name kept with the asset comes first, then the file's name inside the library. An asset with
// neither gets a remark, as an empty originalPath marks one whose stored path lies outside the
// library.
std::string deletedName(const PHPhotoLibrary::DeletedAsset& asset)
{
    if (!asset.originalFilename.empty()) {
        return quotedForTerminal(asset.originalFilename);
    }
    return asset.originalPath.empty() ? std::string("(stored outside the library)")
                                      : quotedForTerminal(fs::path(asset.originalPath).filename().string());
}

// The assets in Recently Deleted deleted before `cutoff` (seconds since 2001), purged in the open batch.
std::vector<PHPhotoLibrary::DeletedAsset> deletedBefore(Session& s, double cutoff)
{
    // Only collects; the caller purges the result in a batch of its own. The comparison is strict,
    // so an asset deleted exactly at the cutoff stays. The read is checked before the list is
    // returned, so a failed one ends the command instead of passing for an empty list.
    std::vector<PHPhotoLibrary::DeletedAsset> old;
    for (auto& asset : s.library()->recentlyDeletedAssets()) {
        if (asset.deletionDate < cutoff) {
            old.push_back(std::move(asset));
        }
    }
    s.checkRead();
    return old;
}

void removeCommand(Session& s, const Arguments& a)
{
    need(a.words, 2, SIZE_MAX, "rm ASSET...");
    s.open(false);
    std::vector<std::shared_ptr<PHAsset>> assets;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < a.words.size(); ++i) {
        auto asset = s.asset(a.words[i]);
        // The same asset can be named twice, in full and by a prefix. insert() tells whether the
        // identifier is new, so the asset is moved, printed and counted once.
        if (seen.insert(asset->localIdentifier()).second) {
            assets.push_back(std::move(asset));
        }
    }
    s.checkRead();
    // The cutoff is 30 * 86400 = 2,592,000 seconds before now. The list is made before the batch
    // below, so it cannot contain the assets that this command is about to move.
    const auto expired =
        deletedBefore(s, NSDate::now().timeIntervalSinceReferenceDate() - kKeepDeletedDays * kSecondsPerDay);
    // Moving and purging share one batch, so an error in either is reported before the lines below
    // claim that something was done.
    s.edit([&](PHChangeRequest& r) {
        for (const auto& asset : assets) {
            r.deleteAsset(asset->localIdentifier());
        }
        for (const auto& asset : expired) {
            r.purgeAsset(asset.localIdentifier);
        }
    });
    // The objects fetched before the edit still carry the name and the path for this report. The
    // name falls back to that of the stored file when none was kept.
    for (const auto& asset : assets) {
        const std::string name = asset->originalFilename().empty() ? fs::path(asset->originalPath()).filename().string()
                                                                   : asset->originalFilename();
        s.out() << "moved to Recently Deleted: " << asset->localIdentifier() << "  " << quotedForTerminal(name) << "\n";
    }
    s.err() << counted(assets.size(), "asset") << " in Recently Deleted for " << kKeepDeletedDays
            << " days; `photolib restore ASSET` brings " << (assets.size() == 1 ? "it" : "one") << " back\n";
    if (!expired.empty()) {
        s.err() << "purged " << counted(expired.size(), "asset") << " deleted more than " << kKeepDeletedDays
                << " days ago\n";
    }
}

void restoreCommand(Session& s, const Arguments& a)
{
    need(a.words, 2, SIZE_MAX, "restore ASSET...");
    s.open(false);
    std::vector<PHPhotoLibrary::DeletedAsset> assets;
    std::set<std::string> seen;
    // Every operand is resolved before the edit, and repeats are dropped as in removeCommand().
    // One that matches nothing in Recently Deleted ends the command before an asset is restored.
    for (std::size_t i = 1; i < a.words.size(); ++i) {
        auto asset = s.deletedAsset(a.words[i]);
        if (seen.insert(asset.localIdentifier).second) {
            assets.push_back(std::move(asset));
        }
    }
    s.edit([&](PHChangeRequest& r) {
        for (const auto& asset : assets) {
            r.restoreAsset(asset.localIdentifier);
        }
    });
    for (const auto& asset : assets) {
        s.out() << "restored " << asset.localIdentifier << "  " << deletedName(asset) << "\n";
    }
}

void purgeCommand(Session& s, const Arguments& a)
{
    need(a.words, 1, 1, "purge [--older-than DAYS]");
    // Zero days put the cutoff at the present moment, so without the option everything deleted
    // before now is purged.
    double days = 0;
    if (a.olderThan) {
        const std::string& text = *a.olderThan;
        // stod() would also accept a sign, a fraction or "1e5", so only digits are let through.
        // The limit of six gives the range named in the message and keeps the number exact.
        const bool digits = !text.empty() && text.size() <= 6 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) {
            throw UsageError{"--older-than needs a number of days (0 to 999999), got '" + text + "'"};
        }
        days = std::stod(text);
    }
    s.open(false);
    // With --older-than 7 the cutoff lies 604,800 seconds back, and an asset deleted 6 days ago
    // stays.
    const auto purged = deletedBefore(s, NSDate::now().timeIntervalSinceReferenceDate() - days * kSecondsPerDay);
    // Having nothing to purge is not a failure: the remark goes to standard error and the status
    // stays 0.
    if (purged.empty()) {
        s.err() << (a.olderThan ? "nothing in Recently Deleted was deleted more than " +
                                      counted(static_cast<std::size_t>(days), "day") + " ago"
                                : std::string("Recently Deleted is empty"))
                << "\n";
        return;
    }
    s.edit([&](PHChangeRequest& r) {
        for (const auto& asset : purged) {
            r.purgeAsset(asset.localIdentifier);
        }
    });
    // An empty originalPath is pointed out, because in that case the record is gone but the file
    // it named is still where it was.
    for (const auto& asset : purged) {
        s.out() << "purged " << asset.localIdentifier << "  " << deletedName(asset)
                << (asset.originalPath.empty() ? "  (its stored path is outside the library: left alone)" : "") << "\n";
    }
}

// `list --deleted`: Recently Deleted, most recently deleted first, with the days each has left.
void deletedListCommand(Session& s, const Arguments& a)
{
    s.open(false);
    const auto assets = s.library()->recentlyDeletedAssets();
    s.checkRead();
    const double now = NSDate::now().timeIntervalSinceReferenceDate();
    auto daysLeft = [&](const PHPhotoLibrary::DeletedAsset& asset) {
        const double left = kKeepDeletedDays - (now - asset.deletionDate) / kSecondsPerDay;
        return left <= 0 ? std::int64_t{0}
                         : static_cast<std::int64_t>(std::ceil(std::min(left, double{kKeepDeletedDays})));
    };
    if (a.flags.count("--json")) {
        std::vector<Json> objects;
        objects.reserve(assets.size());
        for (const auto& asset : assets) {
            objects.push_back({{"id", asset.localIdentifier},
                               {"mediaType", typeName(asset.mediaType)},
                               {"deletionDate", isoDate(NSDate(asset.deletionDate))},
                               {"daysLeft", daysLeft(asset)},
                               {"originalFilename", textOrNull(asset.originalFilename)}});
        }
        s.out() << jsonList(objects) << "\n";
        return;
    }
    Table table({"IDENTIFIER", "TYPE", "DELETED", "DAYS LEFT", "NAME"});
    for (const auto& asset : assets) {
        table.add({asset.localIdentifier, typeName(asset.mediaType), localDate(NSDate(asset.deletionDate)),
                   std::to_string(daysLeft(asset)), asset.originalFilename});
    }
    table.print(s.out());
    if (assets.empty()) {
        s.err() << "Recently Deleted is empty\n";
    }
}

// For the shell's completion: the titles of the albums (smart ones included), or the identifiers of the assets
// (or of those in Recently Deleted), that start with the word given (identifiers in any case, at most 100 of
// them, and none of the assets for no word: a library may hold a million), one a line. A title a line cannot
// hold as it is (a newline, an escape) is left out.
void completeCommand(Session& s, const Arguments& a)
{
    // No command is among the words here, as run() handles --complete before it looks for one. The
    // word to complete is therefore words[0], and it may be absent.
    need(a.words, 0, 1, "--complete albums|assets|deleted [WORD]");
    const std::string word = a.words.empty() ? "" : a.words[0];
    s.open(false);
    if (*a.complete == "albums") {
        for (const auto type : {PHAssetCollectionType::smartAlbum, PHAssetCollectionType::album}) {
            s.library()
                ->fetchAssetCollections(type, PHAssetCollectionSubtype::any, nullptr)
                ->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAssetCollection>& c, std::int64_t, bool&) {
                    const std::string title = c->localizedTitle().value_or("");
                    // Titles are matched in the letter case typed, unlike the identifiers below,
                    // since the shell keeps what has been typed and puts the rest behind it.
                    if (!title.empty() && title.rfind(word, 0) == 0 && quotedForTerminal(title) == title) {
                        s.out() << title << "\n";
                    }
                });
        }
    } else if (*a.complete == "assets") {
        if (word.empty()) {
            return;
        }
        const auto matches = s.library()->assetsWithLocalIdentifierPrefix(asciiUppercase(word));
        for (std::size_t i = 0; i < matches.size() && i < 100; ++i) {
            s.out() << matches[i]->localIdentifier() << "\n";
        }
    } else if (*a.complete == "deleted") {
        const std::string wanted = asciiUppercase(word);
        std::size_t offered = 0;
        for (const auto& asset : s.library()->recentlyDeletedAssets()) {
            // An empty word is a prefix of each identifier, so pressing the key with nothing typed
            // offers up to 100 of them; the assets above offer none in that case.
            if (offered < 100 && asciiUppercase(asset.localIdentifier).rfind(wanted, 0) == 0) {
                s.out() << asset.localIdentifier << "\n";
                ++offered;
            }
        }
    } else {
        throw UsageError{"--complete takes albums, assets or deleted"};
    }
}

} // namespace

namespace {

int initCommand(Session& s, const Arguments& a)
{
    need(a.words, 1, 1, "init");
    s.open(true);
    s.out() << "photo library ready at " << s.path() << "\n";
    return 0;
}

int listOrDeletedCommand(Session& s, const Arguments& a)
{
    if (a.flags.count("--deleted")) {
        for (const char* other : {"--albums", "--album"}) {
            if (a.flags.count(other) || (std::string_view(other) == "--album" && a.album)) {
                throw UsageError{std::string("option ") + other + " does not apply to 'list'"};
            }
        }
        deletedListCommand(s, a);
        return 0;
    }
    listCommand(s, a);
    s.checkRead();
    return 0;
}

int favoriteCommand(Session& s, const Arguments& a)
{
    need(a.words, 2, SIZE_MAX, "favorite [--off] ASSET...");
    s.open(false);
    std::vector<std::string> ids;
    for (std::size_t i = 1; i < a.words.size(); ++i) {
        ids.push_back(s.asset(a.words[i])->localIdentifier());
    }
    const bool on = !a.flags.count("--off");
    s.edit([&](PHChangeRequest& r) {
        for (const auto& id : ids) {
            r.setFavorite(id, on);
        }
    });
    return 0;
}

int thumbsLibraryCommand(Session& s, const Arguments& a, bool terminal)
{
    need(a.words, 1, 1, "thumbs");
    s.open(false);
    try {
        return thumbsCommand(s.path(), s.out(), s.err(), terminal && !a.flags.count("--quiet"));
    } catch (const std::exception& e) {
        throw Failure{e.what()};
    }
}

int backupCommand(Session& s, const Arguments& a)
{
    need(a.words, 1, 2, "backup [FILE]");
    s.open(false);
    try {
        s.out() << "backed up to " << PHCommandSupport::backupLibrary(s.path(), a.words.size() == 2 ? a.words[1] : "")
                << "\n";
    } catch (const std::exception& e) {
        throw Failure{e.what()};
    }
    return 0;
}

// A command that cannot fail in its own way: it succeeds or throws.
template <void (*Run)(Session&, const Arguments&)> int succeeds(Session& s, const Arguments& a, bool)
{
    Run(s, a);
    return 0;
}

template <int (*Run)(Session&, const Arguments&)> int plain(Session& s, const Arguments& a, bool)
{
    return Run(s, a);
}

const std::vector<Command>& commandTable()
{
    static const std::vector<Command> table = {
        {"init", {}, {}, plain<initCommand>},
        {"add", {}, {"-r", "--album", "--subtype", "--quiet", "--verbose", "--dry-run"}, addCommand},
        {"list", {}, {"--json", "--albums", "--album", "--deleted"}, plain<listOrDeletedCommand>},
        {"info",
         {},
         {"--json"},
         [](Session& s, const Arguments& a, bool) {
             infoCommand(s, a);
             s.checkRead();
             return 0;
         }},
        {"rm", {}, {}, succeeds<removeCommand>},
        {"restore", {}, {}, succeeds<restoreCommand>},
        {"purge", {}, {"--older-than"}, succeeds<purgeCommand>},
        {"favorite", {"favourite"}, {"--off"}, plain<favoriteCommand>},
        {"album", {}, {}, succeeds<albumCommand>},
        {"access", {}, {"--json"}, succeeds<accessCommand>},
        {"check", {}, {"--repair"}, plain<checkCommand>},
        {"backup", {}, {}, plain<backupCommand>},
        {"recover", {}, {"--from-backup"}, recoverCommand},
        {"thumbs", {}, {"--quiet"}, thumbsLibraryCommand},
    };
    return table;
}

} // namespace

const char* PhotolibCommand::usage()
{
    return "usage: photolib [--library DIR] COMMAND [ARGS...]\n"
           "\n"
           "Manages the photo library (default: $PHOTO_LIBRARY, else ${XDG_DATA_HOME:-~/.local/share}/photo-library).\n"
           "Options may come before or after the command; -- ends them.\n"
           "\n"
           "commands:\n"
           "  init                               create the library\n"
           "  add [-r] [--album TITLE] [--subtype LIST] [--quiet|-v] [--dry-run] FILE|FOLDER...\n"
           "                                     copy pictures and videos in; goes on past files it cannot add\n"
           "                                     (exit 1 when any failed). -r: folders too. LIST: screenshot,\n"
           "                                     selfie,panorama,slomo,timelapse or none overrides the subtypes.\n"
           "                                     -v: also name each file already in the library.\n"
           "                                     --dry-run: say what would be added, skipped or refused;\n"
           "                                     change nothing\n"
           "  list [--json]                      list assets\n"
           "  list --album ALBUM [--json]        an album's assets in its order, with positions\n"
           "  list --albums [--json]             smart albums and albums\n"
           "  info ASSET [--json]                every property of an asset\n"
           "  list --deleted [--json]            Recently Deleted, with the days each asset has left\n"
           "  rm ASSET...                        move assets to Recently Deleted (kept 30 days)\n"
           "  restore ASSET...                   bring assets back from Recently Deleted\n"
           "  purge [--older-than DAYS]          delete what is in Recently Deleted for good (with DAYS:\n"
           "                                     what was deleted more than DAYS days ago)\n"
           "  favorite [--off] ASSET...          mark (or unmark) favourites\n"
           "  album create TITLE                 create an album, print its identifier\n"
           "  album rename ALBUM TITLE\n"
           "  album delete ALBUM\n"
           "  album add ALBUM ASSET...\n"
           "  album remove ALBUM ASSET...\n"
           "  album move ALBUM ASSET POSITION    move a member to POSITION (from 0)\n"
           "  access set APP-ID STATUS           record a decision (notDetermined, restricted, denied,\n"
           "                                     authorized, limited)\n"
           "  access show [--json]               list recorded decisions\n"
           "  check [--repair]                   find orphaned and missing originals; --repair fixes what it can\n"
           "  thumbs                             make the thumbnails assets lack (resumable)\n"
           "  backup [FILE]                      copy the database to FILE (default: beside it, with the time)\n"
           "  recover [--from-backup FILE]       rebuild an emptied or damaged database from the originals (or\n"
           "                                     restore FILE and add the originals it lacks); keeps the old one\n"
           "\n"
           "ASSET is an identifier or its unique prefix, in any case; ALBUM an identifier, its prefix, or a\n"
           "unique title. Each command that edits commits one change (add: one per batch of files).\n"
           "photolib COMMAND --help shows that command's lines; --version prints the version. See photolib(1).\n";
}

int PhotolibCommand::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool terminal)
{
    std::string path = PHPhotoLibrary::defaultLibraryPath();
    std::string known; // the command, once it is one: usage errors point to its own help
    try {
        const auto& table = commandTable();
        Arguments a = parse(arguments, table, known);
        if (a.flags.count("--help")) {
            if (known.empty()) {
                out << usage();
            } else {
                out << "usage: photolib [--library DIR] " << known << " ...\n\n"
                    << commandUsage(usage(), known) << "\nSee photolib --help for every command, and photolib(1).\n";
            }
            return 0;
        }
        if (a.flags.count("--version")) {
            out << kVersion << "\n";
            return 0;
        }
        if (a.library) {
            path = *a.library;
        }
        if (a.complete) {
            Session s(path, out, err);
            completeCommand(s, a);
            return 0;
        }
        if (a.words.empty()) {
            throw UsageError{"no command given"};
        }
        const auto command =
            std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == known; });
        if (command == table.end()) {
            std::vector<std::string> names;
            for (const auto& c : table) {
                names.emplace_back(c.name);
                names.insert(names.end(), c.aliases.begin(), c.aliases.end());
            }
            throw UsageError{"unknown command '" + a.words[0] + "'" + didYouMean(a.words[0], names)};
        }
        if (!a.misplaced.empty()) {
            throw UsageError{"option " + a.misplaced + " does not apply to '" + a.words[0] + "'"};
        }
        Session s(path, out, err);
        return command->run(s, a, terminal);
    } catch (const UsageError& e) {
        // Messages carry names from the command line and the library: one line each, whatever those hold.
        err << "photolib: " << quotedForTerminal(e.message) << "\n"
            << "Try 'photolib " << (known.empty() ? "" : known + " ") << "--help'.\n";
        return 2;
    } catch (const Failure& e) {
        err << "photolib: " << quotedForTerminal(e.message) << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "photolib: " << quotedForTerminal(path + ": " + e.what()) << "\n";
        return 1;
    }
}
