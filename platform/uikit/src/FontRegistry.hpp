#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;

// The fonts registered from bundles, served through a font configuration that holds nothing else, and
// the one text-engine context that measures and draws with them. Main thread only.
class FontRegistry {
public:
    static FontRegistry& shared();
    FontRegistry(const FontRegistry&) = delete;
    FontRegistry& operator=(const FontRegistry&) = delete;

    int registerFolder(const std::string& resourceFolder);
    // The engine's face description for a PostScript name ("Inter Semi-Bold"), if registered.
    std::optional<std::string> face(const std::string& postScriptName);
    // Measurement and drawing context: 1 unit = 1 point, no hinting, so layouts are the same at any scale.
    PangoContext* context();

    struct Metrics {
        double ascent;
        double lineHeight;
    };
    Metrics metrics(const std::string& face, double size);

private:
    FontRegistry();
    void* config_ = nullptr; // FcConfig
    PangoFontMap* fontMap_ = nullptr;
    PangoContext* context_ = nullptr;
    bool mainBundleTried_ = false;
    std::set<std::string> folders_;
    std::set<std::string> files_;
    std::map<std::string, std::string> faces_;
};
