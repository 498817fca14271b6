#include "FontRegistry.hpp"

#include "PangoHandles.hpp"

#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <Foundation/NSBundle.hpp>
#include <Foundation/PropertyList.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

using vistello::PropertyList;

FontRegistry& FontRegistry::shared()
{
    // Lives until the process ends: the text engine's own worker thread may still use the font
    // configuration while static destructors run, so it is never torn down.
    static FontRegistry* registry = new FontRegistry();
    return *registry;
}

namespace {

// Whether the per-user font cache folder ($XDG_CACHE_HOME, else ~/.cache, then "fontconfig") exists and is
// writable, or can be made.
bool userFontCacheWritable()
{
    std::filesystem::path base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        base = std::filesystem::path(home) / ".cache";
    } else {
        return false;
    }
    const auto folder = base / "fontconfig";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace

FontRegistry::FontRegistry()
{
    // Text starts out with the bundles' fonts alone: loading the system's font configuration takes tens
    // of milliseconds, and the languages a bundle ships never need it. Made the library's current
    // configuration before the text engine starts, so that the engine's own start-up initialisation
    // (on a worker thread of its own) finds it and loads nothing. The system's fonts join on the first
    // text that the bundles' fonts cannot draw (useSystemFonts).
    FcConfig* config = FcConfigCreate();
    // Bundle folders are scanned once and then read from the user's font cache, like system folders.
    // Without a cache folder the user can write to, their files are added one by one on every start
    // instead (adding a folder would make the library complain on stderr each time).
    cacheFolders_ = userFontCacheWritable();
    if (cacheFolders_) {
        FcConfigParseAndLoadFromMemory(
            config,
            reinterpret_cast<const FcChar8*>("<fontconfig><cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>"),
            FcFalse);
    }
    FcConfigSetCurrent(config);
    config_ = config;
    makeContext();
}

void FontRegistry::makeContext()
{
    fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), static_cast<FcConfig*>(config_));
    context_ = pango_font_map_create_context(fontMap_);
    pango_cairo_context_set_resolution(context_, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
}

bool FontRegistry::useSystemFonts()
{
    if (systemFonts_) {
        return false;
    }
    systemFonts_ = true;
    FcConfig* system = FcInitLoadConfigAndFonts();
    if (system == nullptr) {
        return false;
    }
    for (const auto& folder : fontFolders_) {
        FcConfigAppFontAddDir(system, reinterpret_cast<const FcChar8*>(folder.c_str()));
    }
    for (const auto& file : fontFiles_) {
        FcConfigAppFontAddFile(system, reinterpret_cast<const FcChar8*>(file.c_str()));
    }
    // A new engine context over the wider configuration, rather than changing the one that existing
    // layouts and fonts still use: each layout moves to the new context on its next update. The old
    // ones stay alive with the registry.
    config_ = system;
    makeContext();
    return true;
}

namespace {

// A manifest names files inside its own folder only.
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::vector<std::string> strings(const PropertyList* list)
{
    std::vector<std::string> out;
    if (list != nullptr && list->array() != nullptr) {
        for (const auto& item : *list->array()) {
            if (item.string() != nullptr) {
                out.push_back(*item.string());
            }
        }
    }
    return out;
}

const PropertyList* member(const PropertyList::Dictionary& dictionary, const std::string& key)
{
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

// A bundle's Fonts/Fonts.plist: its named faces and its fallback groups, with the files that exist.
struct FontManifest {
    std::vector<std::pair<std::string, std::string>> named; // PostScript name, path
    struct Group {
        std::vector<std::string> languages;
        std::vector<std::string> paths;
    };
    std::vector<Group> groups;

    bool empty() const { return named.empty() && groups.empty(); }
};

std::optional<FontManifest> readManifest(const std::string& fontsFolder)
{
    auto plist = PropertyList::readFile(fontsFolder + "/Fonts.plist");
    if (!plist || !plist->dictionary()) {
        return std::nullopt;
    }
    const auto& entries = *plist->dictionary();
    auto pathOf = [&](const std::string& file) -> std::optional<std::string> {
        std::error_code error;
        const std::string path = fontsFolder + "/" + file;
        if (!isPlainFileName(file) || !std::filesystem::is_regular_file(path, error)) {
            return std::nullopt;
        }
        return path;
    };
    FontManifest manifest;
    for (const auto& [postScriptName, entry] : entries) {
        if (const auto* file = entry.string()) {
            if (auto path = pathOf(*file)) {
                manifest.named.emplace_back(postScriptName, *path);
            }
        }
    }
    if (const auto* fallbacks = member(entries, "Fallback"); fallbacks && fallbacks->array()) {
        for (const auto& group : *fallbacks->array()) {
            if (group.dictionary() == nullptr) {
                continue;
            }
            FontManifest::Group found{strings(member(*group.dictionary(), "Languages")), {}};
            for (const auto& file : strings(member(*group.dictionary(), "Files"))) {
                if (auto path = pathOf(file)) {
                    found.paths.push_back(*path);
                }
            }
            manifest.groups.push_back(std::move(found));
        }
    }
    return manifest;
}

// The font library names files by their absolute, cleaned-up path.
std::string fileKey(const std::string& path)
{
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal().string();
}

// The application fonts the library has read, by file.
std::map<std::string, FcPattern*> applicationPatterns(FcConfig* config)
{
    std::map<std::string, FcPattern*> patterns;
    if (FcFontSet* set = FcConfigGetFonts(config, FcSetApplication)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
                patterns.emplace(fileKey(reinterpret_cast<const char*>(file)), set->fonts[i]);
            }
        }
    }
    return patterns;
}

// The text engine's description of a face ("Inter Semi-Bold").
std::string faceDescription(FcPattern* pattern)
{
    const FontDescriptionHandle description(pango_fc_font_description_from_pattern(pattern, FALSE));
    return takeGString(pango_font_description_to_string(description.get()));
}

// The distinct families of a fallback group's files, in the group's order.
std::vector<std::string> familiesOf(const std::vector<std::string>& paths,
                                    const std::map<std::string, FcPattern*>& patterns)
{
    std::vector<std::string> families;
    for (const auto& path : paths) {
        auto it = patterns.find(fileKey(path));
        FcChar8* family = nullptr;
        if (it == patterns.end() || FcPatternGetString(it->second, FC_FAMILY, 0, &family) != FcResultMatch ||
            family == nullptr) {
            continue;
        }
        const std::string name = reinterpret_cast<const char*>(family);
        if (std::find(families.begin(), families.end(), name) == families.end()) {
            families.push_back(name);
        }
    }
    return families;
}

// Hands the manifest's files to the font library: the whole folder when `wholeFolder` (the library's cache
// is kept, so that the next start reads the cache instead of the files), else each file. `known` holds what
// was handed over before (folders or files); true when this added anything.
bool addFontFiles(FcConfig* config, const FontManifest& manifest, const std::string& fontsFolder, bool wholeFolder,
                  std::set<std::string>& known)
{
    if (wholeFolder) {
        if (manifest.empty() || !known.insert(fileKey(fontsFolder)).second) {
            return false;
        }
        FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(fontsFolder.c_str()));
        return true;
    }
    bool changed = false;
    auto add = [&](const std::string& path) {
        if (known.insert(fileKey(path)).second) {
            FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
            changed = true;
        }
    };
    for (const auto& entry : manifest.named) {
        add(entry.second);
    }
    for (const auto& group : manifest.groups) {
        for (const auto& path : group.paths) {
            add(path);
        }
    }
    return changed;
}

} // namespace

int FontRegistry::registerFolder(const std::string& resourceFolder)
{
    if (!folders_.insert(resourceFolder).second) {
        return 0;
    }
    const std::string fontsFolder = resourceFolder + "/Fonts";
    auto manifest = readManifest(fontsFolder);
    if (!manifest) {
        return 0;
    }
    // Each file is read once, by the font library as it adds it; names and families come from its result.
    auto* config = static_cast<FcConfig*>(config_);
    const bool changed =
        addFontFiles(config, *manifest, fontsFolder, cacheFolders_, cacheFolders_ ? fontFolders_ : fontFiles_);
    const auto patterns = applicationPatterns(config);

    int added = 0;
    for (const auto& [postScriptName, path] : manifest->named) {
        if (auto it = patterns.find(fileKey(path)); it != patterns.end()) { // else not a font the library reads
            faces_[postScriptName] = faceDescription(it->second);
            ++added;
        }
    }
    for (auto& group : manifest->groups) {
        Fallback fallback{familiesOf(group.paths, patterns), std::move(group.languages)};
        if (!fallback.families.empty()) {
            fallbacks_.push_back(std::move(fallback));
        }
    }
    if (changed) {
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap_));
        pango_context_changed(context_);
    }
    return added;
}

void FontRegistry::registerMainBundle()
{
    if (!mainBundleTried_) {
        mainBundleTried_ = true;
        if (auto bundle = NSBundle::mainBundle()) {
            registerFolder(bundle->resourcePath());
        }
    }
}

std::optional<std::string> FontRegistry::face(const std::string& postScriptName)
{
    registerMainBundle();
    auto it = faces_.find(postScriptName);
    if (it == faces_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string FontRegistry::fallbackFamilies()
{
    registerMainBundle();
    if (fallbacks_.empty()) {
        return {};
    }
    // Han characters are shared by Chinese and Japanese yet drawn differently in each: the faces for the
    // interface's own language come first, the rest in the manifest's order.
    std::vector<std::string> languages;
    if (auto bundle = NSBundle::mainBundle()) {
        languages = bundle->preferredLocalizations();
    }
    std::vector<const Fallback*> order;
    for (const auto& language : languages) {
        for (const auto& fallback : fallbacks_) {
            const bool serves =
                std::find(fallback.languages.begin(), fallback.languages.end(), language) != fallback.languages.end();
            if (serves && std::find(order.begin(), order.end(), &fallback) == order.end()) {
                order.push_back(&fallback);
            }
        }
    }
    for (const auto& fallback : fallbacks_) {
        if (std::find(order.begin(), order.end(), &fallback) == order.end()) {
            order.push_back(&fallback);
        }
    }
    std::string families;
    for (const auto* fallback : order) {
        for (const auto& family : fallback->families) {
            families += (families.empty() ? "" : ",") + family;
        }
    }
    return families;
}

void FontRegistry::appendFallbacks(PangoFontDescription* description)
{
    if (const std::string fallbacks = fallbackFamilies(); !fallbacks.empty()) {
        const char* family = pango_font_description_get_family(description);
        const std::string families = family != nullptr && *family != '\0' ? family + ("," + fallbacks) : fallbacks;
        pango_font_description_set_family(description, families.c_str());
    }
}

PangoContext* FontRegistry::context()
{
    return context_;
}

namespace {

gboolean takeFirstFont(PangoFontset*, PangoFont* font, gpointer first)
{
    *static_cast<PangoFont**>(first) = PANGO_FONT(g_object_ref(font));
    return TRUE;
}

} // namespace

FontRegistry::Metrics FontRegistry::metrics(const std::string& face, double size)
{
    const FontDescriptionHandle description(pango_font_description_from_string(face.c_str()));
    pango_font_description_set_absolute_size(description.get(), size * PANGO_SCALE);
    Metrics result{0, 0};
    // The face's own vertical extents, as the engine sets lines with them: ascent + descent + line gap.
    // Read from the font directly rather than through the engine's metrics, which also lay out a sample
    // sentence to find character widths that nobody here asks for. The face is loaded the way a layout in
    // it loads it, fallbacks and the context's language included, so that the layouts find this match
    // already made: each new one costs the engine two threads and a sort of the fonts.
    appendFallbacks(description.get());
    PangoLanguage* language = pango_context_get_language(context_);
    if (language == nullptr) {
        language = pango_language_get_default(); // what layouts in this context are itemized with
    }
    PangoFont* first = nullptr;
    if (const GObjectRef<PangoFontset> fontset{pango_context_load_fontset(context_, description.get(), language)}) {
        pango_fontset_foreach(fontset.get(), takeFirstFont, &first);
    }
    const GObjectRef<PangoFont> font(first); // takeFirstFont took a reference
    if (font) {
        hb_font_t* shaper = pango_font_get_hb_font(font.get());
        hb_font_extents_t extents{};
        int xScale = 0;
        int yScale = 0;
        if (shaper != nullptr) {
            hb_font_get_scale(shaper, &xScale, &yScale);
        }
        if (shaper != nullptr && yScale != 0 && hb_font_get_h_extents(shaper, &extents)) {
            // The shaper works in its own scale; the requested size is `size` points.
            const double unit = size / yScale;
            const double ascent = extents.ascender * unit;
            const double descent = -extents.descender * unit;
            result = {ascent, ascent + descent + extents.line_gap * unit};
        }
    }
    return result;
}
