#include "FontRegistry.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <Foundation/NSBundle.hpp>
#include <Foundation/PropertyList.hpp>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

FontRegistry& FontRegistry::shared()
{
    // Lives until the process ends: the text engine's own worker thread may still use the font
    // configuration while static destructors run, so it is never torn down.
    static FontRegistry* registry = new FontRegistry();
    return *registry;
}

FontRegistry::FontRegistry()
{
    // The engine would otherwise initialise the font library on a worker thread of its own, overlapping
    // our calls into it; initialising it here first leaves that worker nothing to do. That also loads the
    // system's configuration, whose fonts are the last fallback; the bundles' fonts are added to it.
    FcInit();
    FcConfig* config = FcConfigReference(nullptr);
    config_ = config;
    fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config);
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

} // namespace

bool FontRegistry::addFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    if (files_.insert(path).second) {
        FcConfigAppFontAddFile(static_cast<FcConfig*>(config_), reinterpret_cast<const FcChar8*>(path.c_str()));
    }
    return true;
}

std::optional<std::string> FontRegistry::familyOf(const std::string& path)
{
    int count = 0;
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    if (pattern == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> family;
    FcChar8* name = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
        family = reinterpret_cast<const char*>(name);
    }
    FcPatternDestroy(pattern);
    return family;
}

int FontRegistry::registerFolder(const std::string& resourceFolder)
{
    if (!folders_.insert(resourceFolder).second) {
        return 0;
    }
    const std::string fontsFolder = resourceFolder + "/Fonts";
    auto manifest = PropertyList::readFile(fontsFolder + "/Fonts.plist");
    if (!manifest || !manifest->dictionary()) {
        return 0;
    }
    int added = 0;
    bool changed = false;
    for (const auto& [postScriptName, entry] : *manifest->dictionary()) {
        const auto* file = entry.string();
        if (file == nullptr || !isPlainFileName(*file)) {
            continue;
        }
        const std::string path = fontsFolder + "/" + *file;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            continue;
        }
        int count = 0;
        FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
        if (pattern == nullptr) {
            continue;
        }
        PangoFontDescription* description = pango_fc_font_description_from_pattern(pattern, FALSE);
        FcPatternDestroy(pattern);
        char* text = pango_font_description_to_string(description);
        pango_font_description_free(description);
        changed = addFile(path) || changed;
        faces_[postScriptName] = text;
        g_free(text);
        ++added;
    }
    if (const auto* fallbacks = member(*manifest->dictionary(), "Fallback"); fallbacks && fallbacks->array()) {
        for (const auto& group : *fallbacks->array()) {
            if (group.dictionary() == nullptr) {
                continue;
            }
            Fallback fallback;
            fallback.languages = strings(member(*group.dictionary(), "Languages"));
            for (const auto& file : strings(member(*group.dictionary(), "Files"))) {
                const std::string path = fontsFolder + "/" + file;
                if (!isPlainFileName(file) || !addFile(path)) {
                    continue;
                }
                changed = true;
                auto family = familyOf(path);
                if (family && std::find(fallback.families.begin(), fallback.families.end(), *family) ==
                                  fallback.families.end()) {
                    fallback.families.push_back(*family);
                }
            }
            if (!fallback.families.empty()) {
                fallbacks_.push_back(std::move(fallback));
            }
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
            const bool serves = std::find(fallback.languages.begin(), fallback.languages.end(), language) !=
                                fallback.languages.end();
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

PangoContext* FontRegistry::context()
{
    return context_;
}

FontRegistry::Metrics FontRegistry::metrics(const std::string& face, double size)
{
    PangoFontDescription* description = pango_font_description_from_string(face.c_str());
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context_, description, nullptr);
    Metrics result{pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE),
                   pango_font_metrics_get_height(metrics) / double(PANGO_SCALE)};
    pango_font_metrics_unref(metrics);
    pango_font_description_free(description);
    return result;
}
