/*
 * Represents a folder as a bundle and finds its property lists, localized strings, receipt and
 * resources. The factories turn a path, the running program or a code address into a bundle; the
 * two property lists are read at construction and are not refreshed by the code here. Localized
 * lookups walk the preferred languages through a table cache with its own mutex, while the choice
 * of main bundle sits in process-wide state under another. Failed lookups give null or a fallback
 * value instead of an error.
 */
#include "Foundation/NSBundle.hpp"

#include "Foundation/Hasher.hpp"
#include "Foundation/Mutex.hpp"
#include "Locale.hpp"
#include "StringsTable.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

using vistello::Hasher;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::PropertyList;

namespace fs = std::filesystem;
using foundation_detail::StringsTable;

// Parsed strings tables, one per language and table name, read on first use. A table that is missing or
// malformed is remembered as absent, so each file is read at most once per bundle.
struct NSBundle::Tables {
    // Held while a table is read from disk too, so two threads do not parse the same file twice.
    Mutex mutex;
    // key: "<language>/<table>"
    std::map<std::string, std::shared_ptr<const StringsTable>> byFile VISTELLO_GUARDED_BY(mutex);
};

namespace {

// A missing file, a malformed one and one whose root is not a dictionary all give nullopt, so
// callers cannot tell them apart.
std::optional<NSDictionary> readDictionary(const fs::path& file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    auto list = PropertyList::readFile(file.string());
    if (!list || !list->dictionary()) {
        return std::nullopt;
    }
    return *list->dictionary();
}

struct MainBundleState {
    Mutex mutex;
    // Set by setMainBundle; while non-null it wins over fromExecutable, which is found once and
    // then kept.
    std::shared_ptr<NSBundle> override VISTELLO_GUARDED_BY(mutex);
    std::shared_ptr<NSBundle> fromExecutable VISTELLO_GUARDED_BY(mutex);
};

MainBundleState& mainState()
{
    static MainBundleState* state = new MainBundleState(); // lives to the end of the process
    return *state;
}

std::optional<fs::path> executablePath()
{
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return path;
}

} // namespace

// The initializers of info_ and entitlements_ read path_, so path_ must stay declared before them
// in the class.
NSBundle::NSBundle(std::string path)
    : path_(std::move(path)), info_(readDictionary(fs::path(path_) / "Info.plist")),
      entitlements_(readDictionary(fs::path(path_) / "Entitlements.plist")), tables_(std::make_shared<Tables>())
{
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path, ec)) {
        return nullptr;
    }
    // Links and dot segments are resolved here because isEqual and hash compare the path text; two
    // spellings of one folder then give equal bundles.
    auto absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) {
        return nullptr;
    }
    return std::make_shared<NSBundle>(absolute.string());
}

// Tries the override, the cached result, NSBUNDLE_MAIN_PATH, the executable's folder and last the
// current folder. The lock spans the whole search, so concurrent first callers share one bundle.
std::shared_ptr<NSBundle> NSBundle::mainBundle()
{
    auto& state = mainState();
    MutexLock lock(state.mutex);
    if (state.override) {
        return state.override;
    }
    if (!state.fromExecutable) {
        // Read only until a bundle has been cached; later changes to the variable have no effect.
        // A path that is not a folder gives null and the search goes on.
        if (const char* env = std::getenv("NSBUNDLE_MAIN_PATH"); env && *env) {
            state.fromExecutable = bundleWithPath(env);
        }
    }
    if (!state.fromExecutable) {
        if (auto exe = executablePath()) {
            state.fromExecutable = bundleWithPath(exe->parent_path().string());
        }
    }
    if (!state.fromExecutable) {
        // Without /proc the current folder is the best remaining guess; a main bundle always exists.
        state.fromExecutable = std::make_shared<NSBundle>(fs::current_path().string());
    }
    return state.fromExecutable;
}

// Passing null drops the override, and mainBundle goes back to the bundle it finds itself.
void NSBundle::setMainBundle(std::shared_ptr<NSBundle> bundle)
{
    auto& state = mainState();
    MutexLock lock(state.mutex);
    state.override = std::move(bundle);
}

// Asks the dynamic linker which loaded binary contains the address and takes that binary's folder
// as the bundle. Null means that the address is null or belongs to no loaded binary, or that the
// folder could not be opened as a bundle.
std::shared_ptr<NSBundle> NSBundle::bundleForCodeAddress(const void* codeAddress)
{
    Dl_info info{};
    if (codeAddress == nullptr || dladdr(codeAddress, &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    std::error_code ec;
    // Made canonical so that it can be compared with the executable's path even when the library
    // was loaded through a link.
    fs::path binary = fs::canonical(info.dli_fname, ec);
    auto exe = executablePath();
    // The program itself is reported by the name it was started with; its bundle is the main bundle.
    if (ec || info.dli_fname[0] == '\0' || (exe && binary == fs::canonical(*exe, ec))) {
        return mainBundle();
    }
    return bundleWithPath(binary.parent_path().string());
}

std::string NSBundle::resourcePath() const
{
    return (fs::path(path_) / "Resources").string();
}

std::shared_ptr<NSURL> NSBundle::bundleURL() const
{
    return NSURL::fileURLWithPath(path_, true);
}

// Returns a URL only if the "receipt" folder holds exactly one regular file. Subfolders are passed
// over, and a missing or empty folder gives null.
std::shared_ptr<NSURL> NSBundle::appStoreReceiptURL() const
{
    fs::path folder = fs::path(path_) / "receipt";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return nullptr;
    }
    std::optional<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return nullptr;
        }
        if (it->is_regular_file(ec)) {
            if (found) {
                return nullptr; // ambiguous: more than one receipt
            }
            found = it->path();
        }
    }
    return found ? NSURL::fileURLWithPath(found->string()) : nullptr;
}

std::vector<std::string> NSBundle::preferredLocalizations() const
{
    auto languages = foundation_detail::preferredLanguagesFromEnvironment();
    std::string development = "en";
    if (info_) {
        auto it = info_->find("CFBundleDevelopmentRegion");
        if (it != info_->end() && it->second.string() && !it->second.string()->empty()) {
            development = *it->second.string();
        }
    }
    // The development language is the last resort, unless the user already ranks it: LANG=de_DE
    // gives "de_DE", "de-DE", "de", "en", while a user list with "en" in it keeps its order.
    if (std::find(languages.begin(), languages.end(), development) == languages.end()) {
        languages.push_back(development);
    }
    return languages;
}

// Takes the first table, in preference order, that has the key. A regional table may hold just a
// few entries, since keys it lacks are looked up in the next language.
std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::optional<std::string>& table) const
{
    std::string tableName = table && !table->empty() ? *table : "Localizable";
    // A language's table is consulted only when it is a plain name, never a path.
    auto safe = [](const std::string& part) {
        return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
    };
    if (safe(tableName)) {
        for (const auto& language : preferredLocalizations()) {
            // Language names come from the environment or Info.plist and become part of a file
            // path, so one such as "../x" is skipped.
            if (!safe(language)) {
                continue;
            }
            std::shared_ptr<const StringsTable> strings;
            {
                MutexLock lock(tables_->mutex);
                std::string cacheKey = language;
                cacheKey.append("/").append(tableName);
                auto it = tables_->byFile.find(cacheKey);
                if (it == tables_->byFile.end()) {
                    auto file = fs::path(resourcePath()) / (language + ".lproj") / (tableName + ".strings");
                    auto parsed = StringsTable::readFile(file.string());
                    // A null pointer is stored for a table that could not be read; its presence in
                    // the map is what prevents another attempt.
                    it = tables_->byFile
                             .emplace(cacheKey,
                                      parsed ? std::make_shared<const StringsTable>(std::move(*parsed)) : nullptr)
                             .first;
                }
                // The copied pointer keeps the table alive, so the search below runs without the
                // lock.
                strings = it->second;
            }
            if (strings) {
                if (const std::string* entry = strings->find(key)) {
                    return *entry;
                }
            }
        }
    }
    // With no translation the caller's default is used, or the key itself if that default is
    // empty.
    return value.empty() ? key : value;
}

std::shared_ptr<NSURL> NSBundle::URLForResource(const std::string& name, const std::string& extension) const
{
    // Only direct children of Resources can be named, so subfolders cannot be reached through this
    // call.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        extension.find('/') != std::string::npos) {
        return nullptr;
    }
    // "icon" with "png" gives "icon.png"; an empty extension adds no dot.
    fs::path file = fs::path(resourcePath()) / (extension.empty() ? name : name + "." + extension);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return nullptr;
    }
    return NSURL::fileURLWithPath(file.string(), fs::is_directory(file, ec));
}

bool NSBundle::isEqual(const NSObject* other) const
{
    auto bundle = dynamic_cast<const NSBundle*>(other);
    return bundle && bundle->path_ == path_;
}

// Built from path_ alone, as isEqual is, so equal bundles hash alike.
std::size_t NSBundle::hash() const
{
    Hasher h;
    h.combine(path_);
    return h.finalize();
}
