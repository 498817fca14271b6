/*
 * Carries out the fotavia command line. `run` parses the arguments, stores the chosen application
 * identity and library path in members, and hands over to the method of the command given; usage
 * errors end with 2, failures while working with 1, success with 0. The commands that list, watch
 * or fetch from the library first go through `openLibrary`, which waits for the access answer,
 * while `image --file` and `store-jpeg` do without it. Images and changes arrive by callback, so
 * two small classes collect them under a mutex and let the command's thread wait on a condition
 * variable.
 */
#include "FotaviaCommand.hpp"

#include "Fotavia/Fotavia.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/Mutex.hpp"
#include "Foundation/NSFileManager.hpp"
#include "Foundation/TerminalText.hpp"
#include "ImageIO/JPEGEncoder.hpp"
#include "ImageIO/PNGEncoder.hpp"
#include "ImageIO/VideoPosterFrame.hpp"
#include "Photos/PHLibraryCheck.hpp"
#include "Photos/PHPlatform.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>

using vistello::closestCandidate;
using vistello::commandUsage;
using vistello::ConditionVariable;
using vistello::encodeJPEG;
using vistello::encodePNG;
using vistello::IndexSet;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::quotedForTerminal;
using vistello::videoPosterFrame;
using vistello::writeFileAtomically;

using namespace Fotavia;

namespace {

// This text has two uses: `--help` prints it whole, and `run` gives it to `commandUsage` with a
// command's name to print that command's part. A command added to the table in `run` needs its
// lines here too, or its own help has nothing to show.
constexpr const char* kUsage = R"(usage: fotavia [--app-id ID] [--library DIR] COMMAND ...

Commands:
  albums [--json]                      list the albums with their counts per media type
  album ALBUM [--json]                 list an album's assets (ALBUM: identifier, unique prefix or title)
  watch [--changes N]                  print every library change as it is processed (stop after N)
  image ASSET-ID [--max-size N] -o OUT  (ASSET-ID: the identifier or a unique prefix)
                                       fetch a library asset's image and write it (OUT ending in
                                       .jpg, .jpeg or .png chooses the format)
  image --file PATH [--max-size N] -o OUT
                                       the same for a picture file, or a video's first frame
  store-jpeg IMAGE --id ID             store a picture as a file-based asset's JPEG
  browse [--album ALBUM] [--frame-log FILE]
                                       the library in a window: the albums, an album's thumbnails,
                                       a picture full-window (Enter or a click opens, Escape goes
                                       back); --frame-log writes a line for every frame drawn

Options:
  --app-id ID     the application identity asked for access (default "fotavia")
  --library DIR   the photo library folder (default $PHOTO_LIBRARY or the usual place)
  -h, --help      this text (after a command: that command's lines)
  --version       the version

Every image delivery is printed with its result information. Lists are aligned tables; --json writes
them as JSON instead.
)";

// A whole number from 1 up, or nothing. The pointer check refuses trailing text, so "12" gives 12
// but "12px" stops at the "p" and is refused. Empty text, a leading "+" and a number too large for
// 64 bits fail in `from_chars` itself, and the last test refuses 0 and negatives. Callers turn an
// empty result into a usage error.
std::optional<std::int64_t> parseCount(const std::string& text)
{
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 1) {
        return std::nullopt;
    }
    return value;
}

// Three states, not two: "-" means that the delivery did not carry the key at all, which is
// different from carrying false.
std::string flag(const std::optional<bool>& value)
{
    return value ? (*value ? "true" : "false") : "-";
}

// One line with a fixed order of keys, where absent values are written as "-", so the lines of
// several deliveries can be compared field by field. An error is written as domain/code followed
// by its description in brackets.
std::string describe(const PHImageManager::ResultUserInfo& info)
{
    std::string text = "inCloud=" + flag(info.resultWasInCloudErrorFlag) + " degraded=" + flag(info.resultIsDegraded) +
                       " requestId=" + (info.requestId ? std::to_string(*info.requestId) : "-") +
                       " cancelled=" + flag(info.requestWasCancelled) + " error=";
    text += info.error ? info.error->domain() + "/" + std::to_string(info.error->code()) + " (" +
                             info.error->localizedDescription() + ")"
                       : "-";
    return text;
}

// Positions as ranges: "none", "4", "0-499", "0-2, 7, 9-12".
std::string ranges(const IndexSet& set)
{
    // Walks the positions once and keeps the current run in `first` and `last`, which are set
    // together. It joins neighbours only when they come in ascending order. For 0, 1, 2, 7 the run
    // grows to 0-2; 7 is not 2 + 1, so "0-2" is written and a new run starts at 7.
    std::string text;
    std::optional<std::size_t> first, last;
    // Writes the run collected so far, a single position without a dash. It does nothing before
    // the first position, which is how an empty set leaves `text` empty and ends as "none".
    auto flush = [&] {
        if (first) {
            text += (text.empty() ? "" : ", ") + std::to_string(*first);
            if (*last != *first) {
                text += "-" + std::to_string(*last);
            }
        }
    };
    for (const auto position : set) {
        if (last && position == *last + 1) {
            last = position;
            continue;
        }
        flush();
        first = last = position;
    }
    // The loop writes a run only when the next one starts, so the last run still has to be written
    // here.
    flush();
    return text.empty() ? "none" : text;
}

// The switch has no default on purpose of the return below it: a status outside the named ones
// falls through and is shown as its number instead of being lost.
std::string statusName(PHAuthorizationStatus status)
{
    switch (status) {
    case PHAuthorizationStatus::notDetermined:
        return "notDetermined";
    case PHAuthorizationStatus::restricted:
        return "restricted";
    case PHAuthorizationStatus::denied:
        return "denied";
    case PHAuthorizationStatus::authorized:
        return "authorized";
    case PHAuthorizationStatus::limited:
        return "limited";
    }
    return std::to_string(static_cast<std::int64_t>(status));
}

// "1 asset", "2 assets".
std::string counted(std::int64_t count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// For text output only; the JSON writers test `localizedTitle` themselves and give null, so a
// missing title stays distinct from an album really called "(untitled)".
std::string title(const Album& album)
{
    return album.localizedTitle().value_or("(untitled)");
}

const char* mediaTypeName(PHAssetMediaType type)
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

// The code point at `text[i]` of UTF-8 text, and its length; a byte that starts no valid sequence is taken
// alone (the table's cells are quoted for a terminal first, so it does not occur there).
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i)
{
    // The length comes from the lead byte's high bits. For "é", bytes C3 A9, C3 shifted right by 5
    // is 6, so the length is 2. A continuation byte such as A9 matches no pattern and gets length
    // 0.
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // Checked before the continuation bytes are read: a sequence cut off by the end of the text
    // would otherwise be read past its end. The length returned is at least 1, so a caller
    // stepping by it always advances.
    if (length == 0 || i + length > text.size()) {
        return {lead, 1};
    }
    // Keeps the payload bits of the lead byte: for length 2 the mask is 0xFF >> 3 = 0x1F, and C3
    // gives 3. Each following byte adds six bits, so A9 makes (3 << 6) | 0x29 = 0xE9, which is
    // "é".
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return {lead, 1};
        }
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

// The columns a terminal gives a code point: none for combining marks and zero-width characters, two for
// the wide East Asian characters and emoji, else one.
std::size_t columnsOf(char32_t c)
{
    // Both ends belong to the range. The zero-width ranges are tested first, then the wide ones;
    // whatever is in neither list counts as one column.
    const auto within = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
    if (within(0x0300, 0x036F) || within(0x1AB0, 0x1AFF) || within(0x1DC0, 0x1DFF) || within(0x200B, 0x200F) ||
        within(0x20D0, 0x20FF) || within(0xFE00, 0xFE0F) || within(0xFE20, 0xFE2F) || c == 0x2060 || c == 0xFEFF) {
        return 0;
    }
    if (within(0x1100, 0x115F) || within(0x2E80, 0x303E) || within(0x3041, 0x33FF) || within(0x3400, 0x4DBF) ||
        within(0x4E00, 0x9FFF) || within(0xA000, 0xA4CF) || within(0xAC00, 0xD7A3) || within(0xF900, 0xFAFF) ||
        within(0xFE30, 0xFE4F) || within(0xFF00, 0xFF60) || within(0xFFE0, 0xFFE6) || within(0x1F300, 0x1F64F) ||
        within(0x1F900, 0x1F9FF) || within(0x20000, 0x3FFFD)) {
        return 2;
    }
    return 1;
}

// Sums columns, not bytes or code points: "日本a" is 7 bytes and 3 code points but 2 + 2 + 1 = 5
// columns. Padding by `size()` would push the columns after such a title out of line.
std::size_t displayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = codePointAt(text, i);
        width += columnsOf(c);
        i += length;
    }
    return width;
}

// A header and rows in columns as wide as their widest cell (in a terminal's columns), two spaces apart;
// numbers are right-aligned. Every cell is quoted for a terminal: a title holding a newline or an escape
// would forge rows or act on the terminal.
class AlignedTable {
public:
    // The two lists describe the same columns, so they need equal lengths, and every row added
    // later needs that many cells as well: `print` indexes all of them by column without checking.
    AlignedTable(std::vector<std::string> header, std::vector<bool> numeric)
        : header_(std::move(header)), numeric_(std::move(numeric))
    {
    }
    void add(std::vector<std::string> row)
    {
        for (auto& cell : row) {
            // Quoted on the way in, not while printing, so that the widths are measured on exactly
            // the text that is written.
            cell = quotedForTerminal(cell);
        }
        rows_.push_back(std::move(row));
    }
    void print(std::ostream& out) const
    {
        // The widths need every row before the first line can be written, which is why the rows
        // are kept and nothing is printed by `add`.
        std::vector<std::size_t> width(header_.size(), 0);
        for (std::size_t c = 0; c < header_.size(); ++c) {
            width[c] = displayWidth(header_[c]);
            for (const auto& row : rows_) {
                width[c] = std::max(width[c], displayWidth(row[c]));
            }
        }
        auto line = [&](const std::vector<std::string>& cells) {
            std::string text;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                // The subtraction cannot go below zero, since `width[c]` is the largest width of
                // that column, header included. With a width of 6, the cell "12" gets 4 spaces,
                // put before it in a numeric column and after it in the others.
                const std::string pad(width[c] - displayWidth(cells[c]), ' ');
                text += (c == 0 ? "" : "  ") + (numeric_[c] ? pad + cells[c] : cells[c] + pad);
            }
            // Padding after a left-aligned last column, or after empty cells at the end, would
            // leave spaces at the end of the line.
            while (!text.empty() && text.back() == ' ') {
                text.pop_back();
            }
            out << text << "\n";
        };
        line(header_);
        for (const auto& row : rows_) {
            line(row);
        }
    }

private:
    std::vector<std::string> header_;
    std::vector<bool> numeric_;
    std::vector<std::vector<std::string>> rows_;
};

// JSON as UTF-8: bytes of a title that are not UTF-8 become U+FFFD rather than failing the whole output.
void writeJson(std::ostream& out, const nlohmann::json& value)
{
    out << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// Reports each processed change from the manager's state: every snapshot stamped with a change it has
// not reported yet is compared with the last one reported (albums in and out, renames, and each
// album's content change from its previous version). The report runs in the state callback, on the
// thread that wrote the state (the library's delivery thread).
class ChangeReporter {
public:
    // Keeps a reference to the stream, so the stream has to outlive the reporter. Lines go out
    // while `mutex_` is held, which keeps those of a report and of `say` from mixing.
    explicit ChangeReporter(std::ostream& out) : out_(out) {}

    // The first state that holds a library becomes the baseline and is not reported; states before
    // it, without a library, are passed over. From then on `reported_` moves forward only after a
    // report, so what differs in a snapshot that was skipped still shows up in the next report.
    void observe(const PhotoLibraryState& state)
    {
        if (!state.photoLibrary) {
            return;
        }
        MutexLock lock(mutex_);
        if (!reported_) {
            reported_ = state.photoLibrary;
            return;
        }
        const auto change = state.photoLibrary->lastPHChange();
        if (!change || change == reported_->lastPHChange()) {
            return; // a fetch under way, or the same change stamped again
        }
        report(*reported_, *state.photoLibrary);
        reported_ = state.photoLibrary;
        // Raised after the report, which is why `report` prints `changes_ + 1`: the first change
        // is numbered 1. The mutex is held throughout, so a thread in `waitForChanges` goes on
        // only when the whole report has been written.
        ++changes_;
        cv_.notifyAll();
    }

    // A line of the command's own, written between reports (a delivery may be reporting meanwhile).
    void say(const std::string& line)
    {
        MutexLock lock(mutex_);
        out_ << line << "\n";
        out_.flush();
    }

    // Blocks the calling thread until at least `count` changes have been reported since the
    // reporter was made. Reports are made under the same mutex, which the wait releases, so the
    // calling thread must not hold it already.
    void waitForChanges(std::int64_t count)
    {
        MutexLock lock(mutex_);
        // Compared with >= because several changes may be reported before the waiting thread gets
        // the mutex again. Changes reported before the call count too, so it may return at once.
        cv_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) { return changes_ >= count; });
    }

private:
    // Compares the two snapshots by album identifier: first the albums of the new one, for
    // insertions, renames and content changes, then those of the old one, for removals. Mere
    // reordering of the album list prints nothing of its own.
    void report(const PhotoLibrary& before, const PhotoLibrary& after) VISTELLO_REQUIRES(mutex_)
    {
        out_ << "change " << changes_ + 1 << ":\n";
        const std::vector<Album>& old = before.albums;
        const std::vector<Album>& now = after.albums;
        // The pointer returned points into the list passed in, so it stays valid only as long as
        // that snapshot does; null means that the album is not in it.
        auto find = [](const std::vector<Album>& list, const std::string& id) -> const Album* {
            for (const auto& album : list) {
                if (album.localIdentifier() == id) {
                    return &album;
                }
            }
            return nullptr;
        };
        bool any = false;
        for (const auto& album : now) {
            const Album* previous = find(old, album.localIdentifier());
            if (!previous) {
                out_ << "  album inserted: " << title(album) << " (" << counted(album.assetCount(), "asset") << ")\n";
                any = true;
                // A new album has no previous version to compare with. One that exists in both
                // snapshots can print two lines, for a new title and for changed content.
                continue;
            }
            if (previous->localizedTitle() != album.localizedTitle()) {
                out_ << "  album renamed: " << title(*previous) << " -> " << title(album) << "\n";
                any = true;
            }
            // Details may be absent, and details with neither insertions nor removals print
            // nothing here; an album with only such changes leaves `any` as it was.
            if (auto details = album.contentChangeDetails(*previous);
                details && (details->insertedIndexes.count() > 0 || details->removedIndexes.count() > 0)) {
                out_ << "  " << title(album) << ": inserted " << ranges(details->insertedIndexes) << " removed "
                     << ranges(details->removedIndexes) << "\n";
                any = true;
            }
        }
        for (const auto& album : old) {
            if (!find(now, album.localIdentifier())) {
                out_ << "  album removed: " << title(album) << "\n";
                any = true;
            }
        }
        if (!any) {
            out_ << "  no album or content changes\n";
        }
        // Flushed after each report, so that a reader at the other end of a pipe sees a change
        // when it happens and not when a buffer fills.
        out_.flush();
    }

    std::ostream& out_;
    Mutex mutex_;
    ConditionVariable cv_;
    std::optional<PhotoLibrary> reported_ VISTELLO_GUARDED_BY(mutex_);
    std::int64_t changes_ VISTELLO_GUARDED_BY(mutex_) = 0;
};

// Collects deliveries of one request until its last one (a final image, a failure or a cancellation).
class Deliveries {
public:
    explicit Deliveries(std::ostream& out) : out_(out) {}

    // The handler holds a plain pointer to this object, so the object has to stay alive until the
    // last delivery has run. `image` makes sure of that by calling `waitForLast` before it returns
    // once a request has been made.
    PhotoLibraryImageManager::ResultHandler handler()
    {
        return [this](const ImageResult& result, const PHImageManager::ResultUserInfo& info) {
            MutexLock lock(mutex_);
            out_ << "delivery: " << describe(info);
            if (auto image = result.image()) {
                out_ << " image=" << image->cgImage()->width() << "x" << image->cgImage()->height();
            }
            out_ << "\n";
            out_.flush();
            // Only a delivery that has an image and is marked degraded leaves the request open. A
            // missing degraded key counts as final, because an empty optional is not equal to
            // true.
            if (!result.image() || info.resultIsDegraded != true) {
                // Set from the ending delivery alone: when that is a failure, the result is null
                // even if a degraded image came before it.
                last_ = result.image();
                done_ = true;
                cv_.notifyAll();
            }
        };
    }
    // Blocks until the ending delivery has been seen, and returns at once when it came before the
    // call, since `done_` stays set. Null means that the request ended without an image.
    std::shared_ptr<UIImage> waitForLast()
    {
        MutexLock lock(mutex_);
        cv_.wait(mutex_, [&]() VISTELLO_REQUIRES(mutex_) { return done_; });
        return last_;
    }

private:
    std::ostream& out_;
    Mutex mutex_;
    ConditionVariable cv_;
    bool done_ VISTELLO_GUARDED_BY(mutex_) = false;
    std::shared_ptr<UIImage> last_ VISTELLO_GUARDED_BY(mutex_);
};

enum class OutputFormat { jpeg, png };

// The format follows from the name alone. "a.JPG" and "a.jpeg" give JPEG; "a", and also ".png" by
// itself, have no extension for `std::filesystem` and give nothing, which `image` reports as a
// usage error.
std::optional<OutputFormat> formatFor(const std::string& path)
{
    auto extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (extension == ".jpg" || extension == ".jpeg") {
        return OutputFormat::jpeg;
    }
    if (extension == ".png") {
        return OutputFormat::png;
    }
    return std::nullopt;
}

// On failure the reason is already written to `err`, so the caller just returns its exit status.
bool writeImage(const CGImage& image, OutputFormat format, const std::string& path, std::ostream& err)
{
    auto bytes = format == OutputFormat::png ? encodePNG(image) : encodeJPEG(image, 0.9);
    if (!bytes) {
        err << "fotavia: cannot encode the image as " << (format == OutputFormat::png ? "PNG" : "JPEG") << "\n";
        return false;
    }
    // A new file renamed over the old one: a failed write (a full disk) leaves the old file whole.
    std::shared_ptr<NSError> error;
    if (!writeFileAtomically(path, *bytes, &error)) {
        err << "fotavia: " << (error ? error->localizedDescription() : "cannot write " + path) << "\n";
        return false;
    }
    return true;
}

// Why a file given with --file cannot be read, or nothing when it can be opened.
std::optional<std::string> unreadable(const std::string& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before `ec`, because a missing file can set the error code as well and would then be
    // reported in the system's words. An `ec` left after this is another failure, such as a parent
    // folder that may not be searched.
    if (status.type() == std::filesystem::file_type::not_found) {
        return "no such file";
    }
    if (ec) {
        return ec.message();
    }
    if (std::filesystem::is_directory(status)) {
        return "it is a folder";
    }
    // The status says that the path exists, not that this process may read it, so the file is
    // opened for a try and closed again at once.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        return "not readable (permission denied)";
    }
    return std::nullopt;
}

} // namespace

// Returns the exit status so that callers can write `return usageError(...)`. The hint depends on
// `command_`: while it is empty the text is "Try 'fotavia --help'", after `run` has set it to
// "album" it is "Try 'fotavia album --help'".
int FotaviaCommand::usageError(const std::string& message)
{
    err_ << "fotavia: " << quotedForTerminal(message) << "\nTry 'fotavia " << (command_.empty() ? "" : command_ + " ")
         << "--help'.\n";
    return 2;
}

namespace {

// The command line as CLI11 reads it: the program's options before the command, each command with its own
// options and its words. CLI11's help and its wording of errors are not used: the texts are ours.
struct Parsed {
    // Owns the subcommands and options that the two maps point to, so those pointers are good as
    // long as this object is. The help and version flags are bound to the fields below by
    // reference, so the object must stay where it was built.
    CLI::App app{"fotavia", "fotavia"};
    std::map<std::string, CLI::App*> commands;
    std::map<std::string, CLI::Option*> words; // each command's words, as typed
    bool help = false;
    bool version = false;
};

// The words of a command, in any number: an unmet minimum keeps every one (those after "--" too) with it.
CLI::Option* addWords(CLI::App& to)
{
    return to.add_option("words")
        ->expected(CLI::detail::expected_max_vector_size, CLI::detail::expected_max_vector_size)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The value an option was given (its last, when given again), as typed.
std::optional<std::string> valueOf(const CLI::App& app, const std::string& name)
{
    // Null when the command has no such option, which here means the same as one that was not
    // given.
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr || option->count() == 0) {
        return std::nullopt;
    }
    // `results` has at least one entry here because `count` was tested above; `back` on an empty
    // list would be undefined.
    return option->results().back();
}

// Every name an option of `app` answers to.
std::vector<std::string> optionNames(const CLI::App& app)
{
    // CLI11 keeps the names without dashes, so they are put back to match what a user types. The
    // positional `words` has neither long nor short names and adds nothing to the suggestions.
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const auto& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const auto& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

// "; did you mean '--json'?" for a word close to a known one, else nothing.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& known)
{
    // Compares only the part before "=", so that "--jsn=1" is looked up as "--jsn". Without "="
    // `find` gives npos and the whole word is used.
    const std::string closest = closestCandidate(typed.substr(0, typed.find('=')), known);
    return closest.empty() ? std::string() : "; did you mean '" + closest + "'?";
}

} // namespace

// The order of the checks decides which message wins: syntax errors first, then unknown words
// before the command, then `--help` and `--version`, then a missing command, then that command's
// help, and its own arguments last. So `fotavia --help` works without a command, but not beside an
// unknown option.
int FotaviaCommand::run(const std::vector<std::string>& arguments)
{
    Parsed p;
    // Without arguments this removes CLI11's own help flag, so that -h and --help can be
    // registered below as plain flags.
    p.app.set_help_flag();
    p.app.allow_extras();           // what fits nowhere is said below, in our words
    p.app.require_subcommand(0, 1); // a command's words may be other commands' names
    // Has to come before the subcommands are added, since they take over the defaults of their
    // parent when they are made. With it a repeated option is no error and the last value counts;
    // `addWords` overrides it to keep every word.
    p.app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    p.app.add_option("--app-id");
    p.app.add_option("--library");
    p.app.add_flag("-h,--help", p.help);
    p.app.add_flag("--version", p.version);
    // An "=" marks an option that takes a value, and what follows it is only a reminder; an entry
    // without one becomes a flag. A new command needs its own branch at the end of this method
    // too, since whatever matches none of them is run as store-jpeg.
    const std::vector<std::pair<const char*, std::vector<const char*>>> commands = {
        {"albums", {"--json"}},      {"album", {"--json"}},
        {"watch", {"--changes=N"}},  {"image", {"--file=PATH", "--max-size=N", "-o,--output=OUT"}},
        {"store-jpeg", {"--id=ID"}}, {"browse", {"--album=ALBUM", "--frame-log=FILE"}},
    };
    std::vector<std::string> commandNames;
    // One flag serves all the commands, because at most one of them can be given.
    bool commandHelp = false;
    for (const auto& [name, options] : commands) {
        CLI::App* sub = p.app.add_subcommand(name);
        commandNames.emplace_back(name);
        sub->add_flag("-h,--help", commandHelp);
        for (const std::string option : options) {
            if (option.find('=') == std::string::npos) {
                sub->add_flag(option);
            } else {
                // Cuts the reminder off: "-o,--output=OUT" is registered as "-o,--output", one
                // option with two names, so that `valueOf` with "--output" finds a value given
                // with -o as well.
                sub->add_option(option.substr(0, option.find('=')));
            }
        }
        p.commands[name] = sub;
        p.words[name] = addWords(*sub);
    }
    // CLI11 would take the next word for the value of "--library=".
    for (const auto& argument : arguments) {
        // After "--" come plain words, and one of those may well end in "=".
        if (argument == "--") {
            break;
        }
        // "--library=" is caught and reported as "--library needs a value", while "--library=/x"
        // passes. The length test leaves out "--=", which names no option.
        if (argument.size() > 3 && argument.starts_with("--") && argument.back() == '=') {
            return usageError(argument.substr(0, argument.size() - 1) + " needs a value");
        }
    }
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend()); // CLI11 takes them last first
    try {
        p.app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // "--library: 1 required TEXT missing": an option without its value.
        const std::string message = e.what();
        // Recognises a missing value by CLI11's wording and keeps the part before the colon, so
        // the message becomes "--library needs a value". If that wording differs, the text is
        // passed on as it is.
        if (message.find(" required ") != std::string::npos && message.find(':') != std::string::npos) {
            for (const auto& [name, sub] : p.commands) {
                if (sub->parsed()) {
                    // Parsing stopped before the normal place where `command_` is set; setting it
                    // here lets the hint name the command whose option lacks its value.
                    command_ = name;
                }
            }
            return usageError(message.substr(0, message.find(':')) + " needs a value");
        }
        return usageError(message);
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
    // Before the command: only the program's own options.
    auto before = p.app.remaining(false);
    before.erase(std::remove(before.begin(), before.end(), "--"), before.end());
    if (!before.empty()) {
        const std::string& extra = before.front();
        // A single "-" is too short for an option and is reported as an unknown command.
        if (extra.size() > 1 && extra[0] == '-') {
            return usageError("unknown option '" + extra + "'" + didYouMean(extra, optionNames(p.app)));
        }
        return usageError("unknown command '" + extra + "'" + didYouMean(extra, commandNames));
    }
    if (p.help) {
        out_ << kUsage;
        return 0;
    }
    if (p.version) {
        out_ << "fotavia " << reinterpret_cast<const char*>(FotaviaVersionString) << "\n";
        return 0;
    }
    const auto chosen =
        std::find_if(p.commands.begin(), p.commands.end(), [](const auto& entry) { return entry.second->parsed(); });
    if (chosen == p.commands.end()) {
        return usageError("no command given");
    }
    const std::string& command = chosen->first;
    const CLI::App& sub = *chosen->second;
    command_ = command;
    if (commandHelp) {
        out_ << "usage: fotavia [--app-id ID] [--library DIR] " << command << " ...\n\n"
             << commandUsage(kUsage, command) << "\nSee fotavia --help for every command, and fotavia(1).\n";
        return 0;
    }
    // An option that was not given leaves the member as it was.
    appId_ = valueOf(p.app, "--app-id").value_or(appId_);
    libraryPath_ = valueOf(p.app, "--library").value_or(libraryPath_);
    // An empty library path is an error only when the option was given, because `openLibrary`
    // takes an empty path as a request for the default one. An empty application identity is
    // refused either way.
    if (appId_.empty() || (p.app.get_option("--library")->count() > 0 && libraryPath_.empty())) {
        return usageError(std::string(appId_.empty() ? "--app-id" : "--library") + " needs a value");
    }
    // A reference into the option itself, valid while `p` lives. Each command checks the number of
    // words on its own below.
    const auto& words = p.words[command]->results();
    auto extras = sub.remaining();
    extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
    // A word or option the command does not take: in its own words, with the option that was probably meant.
    const auto unexpected = [&](const std::string& what) {
        const std::string hint = what.size() > 1 && what[0] == '-' ? didYouMean(what, optionNames(sub)) : "";
        if (command == "albums") {
            return usageError("albums takes only --json, got '" + what + "'" + hint);
        }
        return usageError(command + ": unexpected argument '" + what + "'" + hint);
    };
    if (!extras.empty()) {
        return unexpected(extras.front());
    }
    const CLI::Option* jsonFlag = sub.get_option_no_throw("--json");
    const bool json = jsonFlag != nullptr && jsonFlag->count() > 0;
    if (command == "albums") {
        return words.empty() ? albums(json) : unexpected(words.front());
    }
    if (command == "album") {
        if (words.size() != 1) {
            return usageError("album needs one ALBUM (identifier, unique prefix or title)");
        }
        return album(words.front(), json);
    }
    if (command == "watch") {
        if (!words.empty()) {
            return unexpected(words.front());
        }
        std::optional<std::int64_t> limit;
        if (const auto text = valueOf(sub, "--changes")) {
            limit = parseCount(*text);
            if (!limit) {
                return usageError("--changes needs a positive whole number, got '" + *text + "'");
            }
        }
        return watch(limit);
    }
    if (command == "image") {
        if (words.size() > 1) {
            return unexpected(words[1]);
        }
        // Absent values stay absent here; `image` decides which combinations are allowed. The
        // order of the initialisers has to match the fields, which `image` unpacks as asset, file,
        // output and size.
        ImageRequest request{words.empty() ? std::nullopt : std::optional<std::string>(words.front()),
                             valueOf(sub, "--file"), valueOf(sub, "--output"), std::nullopt};
        if (const auto text = valueOf(sub, "--max-size")) {
            request.maxSize = parseCount(*text);
            if (!request.maxSize) {
                return usageError("--max-size needs a positive whole number, got '" + *text + "'");
            }
        }
        return image(request);
    }
    if (command == "browse") {
        return words.empty() ? browse({valueOf(sub, "--album"), valueOf(sub, "--frame-log")})
                             : unexpected(words.front());
    }
    // store-jpeg
    if (words.size() > 1) {
        return unexpected(words[1]);
    }
    const auto identifier = valueOf(sub, "--id");
    if (words.empty() || !identifier) {
        return usageError("store-jpeg needs IMAGE and --id ID");
    }
    return storeJPEG(words.front(), *identifier);
}

// Opens the library, installs it for the process and asks for access. False means that the reason
// is already in `err_` and the caller just returns 1. The library is not returned: the managers
// made afterwards take no argument, and `image` gets it from `sharedPhotoLibrary`.
bool FotaviaCommand::openLibrary()
{
    // Set before the library is opened and access is asked for, so that the request is made under
    // this identity.
    PHPhotoLibrary::setApplicationIdentifier(appId_);
    // Never creates one: a folder without a library is an error, as for photolib.
    const auto path = libraryPath_.empty() ? PHPhotoLibrary::defaultLibraryPath() : libraryPath_;
    std::shared_ptr<NSError> error;
    auto library = PHPhotoLibrary::openLibraryAtPath(path, false, error);
    if (!library) {
        err_ << "fotavia: " << (error ? error->localizedDescription() : "cannot open the photo library " + path)
             << "\n";
        return false;
    }
    PHPlatform::install(PHPlatform::forLibrary(library));
    std::promise<PHAuthorizationStatus> answer;
    auto probe = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    probe->requestAuthorization([&answer](PHAuthorizationStatus status) { answer.set_value(status); });
    // The answer comes through a callback that refers to the local promise. Waiting here keeps
    // `answer` and `probe` alive until it has been given, and keeps any fetch from starting before
    // access is decided.
    const auto status = answer.get_future().get();
    if (!allowsAccess(status)) {
        err_ << "fotavia: no access to the photo library for \"" << appId_ << "\" (status " << statusName(status)
             << ").\nGrant it with: photolib access set " << appId_ << " authorized\n";
        return false;
    }
    return true;
}

// An empty result means that the error is already printed, so callers return 1 without a message
// of their own.
std::optional<PhotoLibrary> FotaviaCommand::fetchLibrary()
{
    if (!openLibrary()) {
        return std::nullopt;
    }
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    // With access already decided the fetches run here, on this thread: a store that cannot be read (damaged
    // pages of an album's members) is noted for it, and is an error rather than albums shown empty.
    PHCommandSupport::clearReadFailure();
    manager->fetchPhotoLibrary(false);
    if (const auto failure = PHCommandSupport::readFailure()) {
        err_ << "fotavia: " << quotedForTerminal(*failure) << "\n";
        return std::nullopt;
    }
    auto library = manager->photoLibrary();
    if (!library) {
        err_ << "fotavia: the photo library gave no albums\n";
    }
    return library;
}

int FotaviaCommand::albums(bool json)
{
    const auto library = fetchLibrary();
    if (!library) {
        return 1;
    }
    if (json) {
        auto list = nlohmann::json::array();
        for (const auto& album : library->albums) {
            const auto collection = album.phAssetCollection();
            // An album without a collection is listed as an ordinary "album"; the null test also
            // guards the call after it.
            const bool smart = collection && collection->assetCollectionType() == PHAssetCollectionType::smartAlbum;
            // A list of pairs that each start with a string becomes a JSON object. A missing title
            // becomes null, not the "(untitled)" of the table.
            list.push_back({{"id", album.localIdentifier()},
                            {"title", album.localizedTitle() ? nlohmann::json(*album.localizedTitle()) : nullptr},
                            {"kind", smart ? "smart" : "album"},
                            {"count", album.assetCount()},
                            {"images", album.assets().countOfAssets(PHAssetMediaType::image)},
                            {"videos", album.assets().countOfAssets(PHAssetMediaType::video)},
                            {"audio", album.assets().countOfAssets(PHAssetMediaType::audio)}});
        }
        writeJson(out_, list);
        return 0;
    }
    AlignedTable table({"ALBUM", "ASSETS", "IMAGES", "VIDEOS", "AUDIO", "ID"}, {false, true, true, true, true, false});
    for (const auto& album : library->albums) {
        table.add({title(album), std::to_string(album.assetCount()),
                   std::to_string(album.assets().countOfAssets(PHAssetMediaType::image)),
                   std::to_string(album.assets().countOfAssets(PHAssetMediaType::video)),
                   std::to_string(album.assets().countOfAssets(PHAssetMediaType::audio)), album.localIdentifier()});
    }
    table.print(out_);
    return 0;
}

// `name` may be an identifier, the start of one, or a full title. The assets are read completely
// before anything is printed, so a read error leaves no partial listing on `out_`.
int FotaviaCommand::album(const std::string& name, bool json)
{
    const auto library = fetchLibrary();
    if (!library) {
        return 1;
    }
    // The identifier, else a unique prefix of one, else a unique title.
    std::vector<const Album*> byPrefix, byTitle;
    const Album* found = nullptr;
    for (const auto& candidate : library->albums) {
        if (candidate.localIdentifier() == name) {
            found = &candidate;
            // A full identifier ends the search at once, even when it is also the start of others:
            // with albums "ab" and "abc", the name "ab" means the first.
            break;
        }
        if (candidate.localIdentifier().starts_with(name)) {
            byPrefix.push_back(&candidate);
        }
        if (candidate.localizedTitle() == name) {
            byTitle.push_back(&candidate);
        }
    }
    if (!found) {
        // A single prefix match wins over titles; otherwise titles decide if there are any. Two
        // prefix matches and one title give the titled album, two prefix matches and no title give
        // "more than one album matches", and no match of either kind leaves the empty prefix list
        // and gives "no album".
        const auto& matches = byPrefix.size() == 1 || byTitle.empty() ? byPrefix : byTitle;
        if (matches.size() != 1) {
            err_ << "fotavia: " << (matches.empty() ? "no album " : "more than one album matches ")
                 << quotedForTerminal(name) << " in the photo library\n";
            return 1;
        }
        found = matches.front();
    }
    const auto assets = found->assets();
    // The album's assets are read from the store now: an asset that cannot be read (damaged pages) ends the
    // listing with the store's words.
    PHCommandSupport::clearReadFailure();
    // Clearing the noted failure before this loop ties a later message to these reads; when an
    // asset is missing but no failure was noted, its position and the album's title are given
    // instead.
    std::vector<Asset> listed;
    for (std::int64_t i = 0; i < assets.count(); ++i) {
        auto asset = assets.safe(i);
        if (!asset) {
            const auto failure = PHCommandSupport::readFailure();
            err_ << "fotavia: "
                 << (failure ? quotedForTerminal(*failure)
                             : "asset " + std::to_string(i) + " of " + quotedForTerminal(title(*found)) +
                                   " could not be read")
                 << "\n";
            return 1;
        }
        listed.push_back(std::move(*asset));
    }
    if (json) {
        auto list = nlohmann::json::array();
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(listed.size()); ++i) {
            const auto& asset = listed[static_cast<std::size_t>(i)];
            // The position is the index in the album, the same number as POS in the table and in
            // the ranges that `watch` prints. Sizes are cut to whole pixels.
            list.push_back({{"position", i},
                            {"id", asset.localIdentifier()},
                            {"mediaType", mediaTypeName(asset.mediaType())},
                            {"width", static_cast<std::int64_t>(asset.size().width)},
                            {"height", static_cast<std::int64_t>(asset.size().height)}});
        }
        writeJson(out_, {{"id", found->localIdentifier()},
                         {"title", found->localizedTitle() ? nlohmann::json(*found->localizedTitle()) : nullptr},
                         {"count", assets.count()},
                         {"assets", std::move(list)}});
        return 0;
    }
    out_ << quotedForTerminal(title(*found)) << ": " << counted(assets.count(), "asset") << ", "
         << quotedForTerminal(found->localIdentifier()) << "\n";
    AlignedTable table({"POS", "ID", "TYPE", "SIZE"}, {true, false, false, false});
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(listed.size()); ++i) {
        const auto& asset = listed[static_cast<std::size_t>(i)];
        table.add({std::to_string(i), asset.localIdentifier(), mediaTypeName(asset.mediaType()),
                   std::to_string(static_cast<std::int64_t>(asset.size().width)) + "x" +
                       std::to_string(static_cast<std::int64_t>(asset.size().height))});
    }
    table.print(out_);
    return 0;
}

// Runs until `limit` changes have been reported. The reporter is declared first, so it is
// destroyed after the manager and the observation that refer to it.
int FotaviaCommand::watch(std::optional<std::int64_t> limit)
{
    if (!openLibrary()) {
        return 1;
    }
    ChangeReporter reporter(out_);
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    // Registered before the fetch, so that the library this fetch puts into the state can serve as
    // the baseline for the first report.
    auto observation = manager->observeState([&reporter](const PhotoLibraryState& state) { reporter.observe(state); });
    manager->fetchPhotoLibrary(true);
    const auto library = manager->photoLibrary();
    reporter.say("watching " + std::to_string(library ? library->albums.size() : 0) + " albums" +
                 (limit ? " for " + std::to_string(*limit) + " changes" : std::string(" (Ctrl-C to stop)")));
    // Without a limit the count is the largest 64-bit number, which is never reached in practice,
    // so the command runs until it is interrupted.
    reporter.waitForChanges(limit.value_or(std::numeric_limits<std::int64_t>::max()));
    observation.cancel(); // before the reporter goes: a delivery may still be writing the state
    return 0;
}

// All argument checks come before any work, so a wrong call ends with 2 before a file is read or
// the library opened. From there a picture file and a library asset take different ways to a
// request, and meet again at `waitForLast`.
int FotaviaCommand::image(const ImageRequest& request)
{
    const auto& [assetId, file, output, maxSize] = request;
    // Both given and neither given make the two sides equal, so a single test refuses both cases.
    if (static_cast<bool>(assetId) == static_cast<bool>(file)) {
        return usageError("image needs either an ASSET-ID or --file PATH");
    }
    if (!output) {
        return usageError("image needs -o OUT (.jpg, .jpeg or .png)");
    }
    const auto format = formatFor(*output);
    if (!format) {
        return usageError("-o " + *output + ": the name must end in .jpg, .jpeg or .png (the format written)");
    }
    if (file) {
        if (auto why = unreadable(*file)) {
            err_ << "fotavia: cannot read " << *file << ": " << *why << "\n";
            return 1;
        }
    }
    // The square target together with aspect fit makes N the bound for the longer side: with 800,
    // the request asks for a picture that fits into 800 by 800 with its proportions kept.
    const CGSize target =
        maxSize ? CGSize{static_cast<double>(*maxSize), static_cast<double>(*maxSize)} : PHImageManagerMaximumSize;
    auto manager = PhotoLibraryImageManager::shared();
    Deliveries deliveries(out_);
    if (file) {
        // Described as an image whatever the file holds. A video therefore fails this request, its
        // delivery line is printed, and the poster frame further down takes over.
        Asset asset(AssetData(NSURL::fileURLWithPath(*file), *file, PHAssetMediaType::image, {}, 0, std::nullopt,
                              std::nullopt));
        manager->requestImage(asset, target, PHImageContentMode::aspectFit, manager->defaultImageRequestOption(),
                              deliveries.handler());
    } else {
        if (!openLibrary()) {
            return 1;
        }
        // The identifier, or a prefix that names one asset.
        std::shared_ptr<PHAsset> found;
        std::size_t matches = 0;
        auto all = PHPhotoLibrary::sharedPhotoLibrary()->fetchAllAssets();
        // Goes through the assets counting those that start with the given text; a full identifier
        // sets the count to 1 and stops. With "abc", "abd" and "ab" in that order, "ab" counts 1,
        // 2 and then 1 again, and finds the last. For any other count `found` is not used.
        all->enumerateObjectsUsingBlock([&](const std::shared_ptr<PHAsset>& asset, std::int64_t, bool& stop) {
            const auto id = asset->localIdentifier();
            if (id == *assetId) {
                found = asset;
                matches = 1;
                stop = true;
            } else if (id.starts_with(*assetId)) {
                found = asset;
                ++matches;
            }
        });
        if (matches != 1) {
            err_ << "fotavia: " << (matches == 0 ? "no asset " : "more than one asset starts with ") << *assetId
                 << " in the photo library\n";
            return 1;
        }
        manager->requestImage(Asset(found), target, PHImageContentMode::aspectFit, manager->defaultImageRequestOption(),
                              deliveries.handler());
    }
    // Blocks until the request has ended, which also has to happen before `deliveries` goes out of
    // scope.
    auto image = deliveries.waitForLast();
    std::shared_ptr<const CGImage> picture = image ? image->cgImage() : nullptr;
    // Only for `--file`; a library asset without an image goes straight to the error below.
    // Without `--max-size` the size passed on is 0.
    if (!picture && file) {
        // Not a picture: a video gives its first frame, as library videos do.
        picture = videoPosterFrame(NSURL::fileURLWithPath(*file), static_cast<std::size_t>(maxSize.value_or(0)));
        if (picture) {
            out_ << "poster frame: " << picture->width() << "x" << picture->height() << "\n";
        }
    }
    if (!picture) {
        if (file) {
            err_ << "fotavia: cannot read " << *file << ": not a picture or video fotavia can decode\n";
        } else {
            err_ << "fotavia: no image for " << *assetId << "\n";
        }
        return 1;
    }
    if (!writeImage(*picture, *format, *output, err_)) {
        return 1;
    }
    out_ << "wrote " << *output << " (" << picture->width() << "x" << picture->height() << ")\n";
    return 0;
}

// Reads the picture, then makes a second asset from the decoded image and the identifier, which
// stores it. The library is not opened for this.
int FotaviaCommand::storeJPEG(const std::string& input, const std::string& identifier)
{
    AssetData source(NSURL::fileURLWithPath(input), input, PHAssetMediaType::image, {}, 0, std::nullopt, std::nullopt);
    auto image = source.image(std::nullopt);
    if (!image) {
        err_ << "fotavia: cannot read " << input << " as a picture\n";
        return 1;
    }
    AssetData stored(image, identifier);
    // The constructor returns nothing to test, so the command looks for a file at the place the
    // stored asset names.
    if (!NSFileManager::defaultManager()->fileExistsAtPath(stored.url()->path())) {
        err_ << "fotavia: could not store " << stored.url()->path() << "\n";
        return 1;
    }
    out_ << "stored " << stored.localIdentifier() << " at " << stored.url()->path() << " (" << stored.size().width
         << "x" << stored.size().height << ")\n";
    return 0;
}
