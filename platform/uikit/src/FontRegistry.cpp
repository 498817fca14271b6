#include "FontRegistry.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <Foundation/NSBundle.hpp>
#include <Foundation/PropertyList.hpp>
#include <filesystem>
#include <memory>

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
    // our calls into it; initialising it here first leaves that worker nothing to do.
    FcInit();
    FcConfig* config = FcConfigCreate();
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
    auto* config = static_cast<FcConfig*>(config_);
    int added = 0;
    for (const auto& [postScriptName, entry] : *manifest->dictionary()) {
        const auto* file = entry.string();
        // A manifest names files inside its own folder only.
        if (file == nullptr || file->empty() || file->find('/') != std::string::npos || *file == "..") {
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
        if (files_.insert(path).second) {
            FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
        }
        faces_[postScriptName] = text;
        g_free(text);
        ++added;
    }
    if (added > 0) {
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap_));
        pango_context_changed(context_);
    }
    return added;
}

std::optional<std::string> FontRegistry::face(const std::string& postScriptName)
{
    if (!mainBundleTried_) {
        mainBundleTried_ = true;
        if (auto bundle = NSBundle::mainBundle()) {
            registerFolder(bundle->resourcePath());
        }
    }
    auto it = faces_.find(postScriptName);
    if (it == faces_.end()) {
        return std::nullopt;
    }
    return it->second;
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
