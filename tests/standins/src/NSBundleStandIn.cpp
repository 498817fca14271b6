/*
 * Serves a bundle from a plain folder: property lists at its root, and localized strings under
 * Resources in one .lproj folder per language. The main bundle is a process-wide pointer that is
 * chosen on first request and kept until it is replaced. A strings lookup walks the preferred
 * languages in order, parsing each table file the first time it is needed and answering from the
 * bundle's cache afterwards. The main pointer and the cache each have their own mutex.
 */
#include <Foundation/NSBundle.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

struct NSBundle::Tables {
    std::mutex mutex;
    // The outer key is the full path of a .strings file, so tables with different names in one
    // language stay apart.
    std::map<std::string, std::map<std::string, std::string>> byLanguage;
};

namespace {
std::mutex mainMutex;
// Null means not chosen yet. Access it only with mainMutex held.
std::shared_ptr<NSBundle> mainOverride;

// A file that cannot be opened leaves the text empty and so gives an empty table. A key that
// occurs twice keeps its last value.
std::map<std::string, std::string> readStrings(const std::string& path)
{
    std::map<std::string, std::string> table;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // The captured text keeps its backslashes.
    static const std::regex entry(R"re("((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;)re");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), entry); it != std::sregex_iterator(); ++it) {
        table[(*it)[1].str()] = (*it)[2].str();
    }
    return table;
}
}  // namespace

NSBundle::NSBundle(std::string path) : path_(std::move(path)), tables_(std::make_shared<Tables>())
{
    // The info stays empty unless the file yields a dictionary, so a folder without property lists
    // still makes a bundle.
    info_ = std::nullopt;
    if (auto plist = PropertyList::readFile(path_ + "/Info.plist"); plist && plist->dictionary()) {
        info_ = *plist->dictionary();
    }
    if (auto plist = PropertyList::readFile(path_ + "/Entitlements.plist"); plist && plist->dictionary()) {
        entitlements_ = *plist->dictionary();
    }
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path)
{
    // With an error code the check does not throw; a missing path or a plain file simply gives
    // null.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
        return nullptr;
    }
    return std::make_shared<NSBundle>(path);
}

std::shared_ptr<NSBundle> NSBundle::mainBundle()
{
    std::lock_guard lock(mainMutex);
    if (mainOverride) {
        return mainOverride;
    }
    // The variable wins over the current folder. If it names no folder the result is null, without
    // falling back, and because the pointer is still null the next call tries again.
    if (const char* path = std::getenv("NSBUNDLE_MAIN_PATH")) {
        mainOverride = bundleWithPath(path);
        return mainOverride;
    }
    mainOverride = bundleWithPath(std::filesystem::current_path().string());
    return mainOverride;
}

// Passing null does not leave the process without a main bundle: the next mainBundle() call
// chooses again from the environment or the current folder.
void NSBundle::setMainBundle(std::shared_ptr<NSBundle> bundle)
{
    std::lock_guard lock(mainMutex);
    mainOverride = std::move(bundle);
}

std::shared_ptr<NSBundle> NSBundle::bundleForCodeAddress(const void*)
{
    return mainBundle();
}

std::string NSBundle::resourcePath() const
{
    return path_ + "/Resources";
}

std::shared_ptr<NSURL> NSBundle::bundleURL() const
{
    return NSURL::fileURLWithPath(path_, true);
}

std::shared_ptr<NSURL> NSBundle::appStoreReceiptURL() const
{
    return nullptr;
}

// Only the first non-empty variable counts, cut at its first separator: "de_DE.UTF-8" gives "de",
// then "en". English comes last as the fallback, so the list is never empty, and it may hold "en"
// twice.
std::vector<std::string> NSBundle::preferredLocalizations() const
{
    std::vector<std::string> languages;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            std::string lang(value);
            lang = lang.substr(0, lang.find_first_of("_.:@"));
            languages.push_back(lang);
            break;
        }
    }
    languages.push_back("en");
    return languages;
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::optional<std::string>& table) const
{
    // The lock is held while files are read too, so two threads cannot parse or insert the same
    // table at once.
    std::lock_guard lock(tables_->mutex);
    for (const auto& language : preferredLocalizations()) {
        const std::string path = resourcePath() + "/" + language + ".lproj/" + table.value_or("Localizable") + ".strings";
        auto it = tables_->byLanguage.find(path);
        if (it == tables_->byLanguage.end()) {
            // A missing file is cached as an empty table, so a file created later is not seen by
            // this bundle.
            it = tables_->byLanguage.emplace(path, readStrings(path)).first;
        }
        // An entry whose text is empty still counts as found and is returned as it is. Only a key
        // absent from every language falls through to value, or to the key when value is empty.
        if (auto entry = it->second.find(key); entry != it->second.end()) {
            return entry->second;
        }
    }
    return value.empty() ? key : value;
}

std::shared_ptr<NSURL> NSBundle::URLForResource(const std::string& name, const std::string& extension) const
{
    const std::string path = resourcePath() + "/" + name + (extension.empty() ? "" : "." + extension);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return nullptr;
    }
    return NSURL::fileURLWithPath(path);
}

// Bundles are equal when their path texts match exactly, with no normalizing; hash() uses the same
// text, so equal bundles hash alike.
bool NSBundle::isEqual(const NSObject* other) const
{
    const auto* bundle = dynamic_cast<const NSBundle*>(other);
    return bundle != nullptr && bundle->path_ == path_;
}

std::size_t NSBundle::hash() const
{
    return std::hash<std::string>{}(path_);
}
