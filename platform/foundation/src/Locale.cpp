/*
 * Turns the locale variables of the environment into an ordered list of language names for finding
 * localized tables. Each entry is stripped, then expanded from its most specific form to its bare
 * language, and a name already in the list keeps its earlier place.
 */
#include "Locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace foundation_detail {
namespace {

void addLanguage(std::vector<std::string>& out, std::string_view entry)
{
    auto cut = entry.find_first_of(".@");
    if (cut != std::string_view::npos) {
        entry = entry.substr(0, cut);
    }
    if (entry.empty() || entry == "C" || entry == "POSIX") {
        return;
    }
    auto add = [&](std::string_view name) {
        if (std::find(out.begin(), out.end(), name) == out.end()) {
            out.emplace_back(name);
        }
    };
    // Order is preference: "zh_TW.UTF-8" yields "zh_TW", "zh-TW", "zh-Hant", "zh".
    add(entry);
    auto region = entry.find_first_of("_-");
    if (region != std::string_view::npos && region > 0) {
        // Bundles name regional tables the way language tags do ("pt-BR"), locales with an underscore.
        std::string tag(entry);
        tag[region] = '-';
        add(tag);
        // Chinese tables are named by script: mainland and Singapore write Simplified.
        const std::string_view language = entry.substr(0, region);
        const std::string_view rest = entry.substr(region + 1);
        if (language == "zh" && (rest == "CN" || rest == "SG")) {
            add("zh-Hans");
        } else if (language == "zh" && (rest == "TW" || rest == "HK" || rest == "MO")) {
            add("zh-Hant");
        }
        add(language);
    } else if (entry == "zh") {
        add("zh-Hans");
    }
}

// A variable set to the empty string counts as unset.
const char* variable(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

std::vector<std::string> preferredLanguagesFromEnvironment()
{
    std::vector<std::string> out;
    if (const char* list = variable("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            // For the last entry colon is npos, and substr then takes all that remains; empty
            // entries are dropped by addLanguage.
            addLanguage(out, rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    // This also runs when LANGUAGE held nothing usable, such as just "C".
    if (out.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* value = variable(name)) {
                addLanguage(out, value);
                // The first variable set decides even if it adds nothing: LC_ALL=C hides
                // LANG=de_DE.
                break;
            }
        }
    }
    return out;
}

} // namespace foundation_detail
