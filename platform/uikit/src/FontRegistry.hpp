#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;

// The fonts registered from bundles and the one text-engine context that measures and draws with them.
//
// Text is set in a registered face; a character that face lacks is drawn, per character, by the first
// of: the bundles' fallback faces (those for the interface's language first), then the system's fonts
// through fontconfig, which are loaded only once some text needs them. So the languages a bundle ships
// look the same on any machine and start fast, and other text (a file name in a script the bundle does
// not cover) still reads when the system has a font for it. Main thread only.
class FontRegistry {
public:
    static FontRegistry& shared();
    FontRegistry(const FontRegistry&) = delete;
    FontRegistry& operator=(const FontRegistry&) = delete;

    int registerFolder(const std::string& resourceFolder);
    // The engine's face description for a PostScript name ("Inter Semi-Bold"), if registered.
    std::optional<std::string> face(const std::string& postScriptName);
    // The fallback families in the order the text engine should try them ("A,B,C"); empty when none.
    std::string fallbackFamilies();
    // Puts the fallback families after the description's own family, as every text in a face is set.
    void appendFallbacks(PangoFontDescription* description);
    // Adds the system's fonts after the bundles' ones, once, for text the bundles' fonts cannot draw:
    // `context` then answers a new context. True when it did so now.
    bool useSystemFonts();
    // Measurement and drawing context: 1 unit = 1 point, no hinting, so layouts are the same at any scale.
    PangoContext* context();

    struct Metrics {
        double ascent;
        double lineHeight;
    };
    Metrics metrics(const std::string& face, double size);

private:
    FontRegistry();
    void registerMainBundle();
    void makeContext();

    struct Fallback {
        std::vector<std::string> families;
        std::vector<std::string> languages;
    };

    void* config_ = nullptr; // FcConfig
    PangoFontMap* fontMap_ = nullptr;
    PangoContext* context_ = nullptr;
    bool mainBundleTried_ = false;
    bool systemFonts_ = false;
    std::set<std::string> folders_;
    bool cacheFolders_ = false;
    std::set<std::string> fontFolders_;
    std::set<std::string> fontFiles_;
    std::map<std::string, std::string> faces_;
    std::vector<Fallback> fallbacks_;
};
