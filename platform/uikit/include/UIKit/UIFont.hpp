#pragma once

#include <Foundation/NSObject.hpp>
#include <memory>
#include <string>

class NSBundle;

// A font face at a point size.
//
// Faces are registered per bundle from a font manifest, "Resources/Fonts/Fonts.plist": a dictionary
// from PostScript name to a font file in "Resources/Fonts/". Only registered faces are found by name.
// The manifest's "Fallback" array lists groups ({"Files": [...], "Languages": [...]}) of faces that draw,
// per character, what a named face lacks; groups for the interface's language go first, and the system's
// fonts come after all of them. The main bundle's fonts are registered on the first lookup.
// Main thread only.
class UIFont final : public NSObject {
public:
    // The registered face `name` at `size` points; null when no registered face has that name.
    static std::shared_ptr<UIFont> fontWithName(const std::string& name, double size);

    // Registers the faces listed in `<resourceFolder>/Fonts/Fonts.plist`. Returns how many were added;
    // entries whose file is missing or unreadable are skipped. Registering a folder twice does nothing.
    static int registerFontsInFolder(const std::string& resourceFolder);
    static int registerFonts(const NSBundle& bundle);

    const std::string& fontName() const { return name_; }
    double pointSize() const { return size_; }
    // Distance between the baselines of two lines set solid: ascent + descent + the face's line gap.
    double lineHeight() const { return lineHeight_; }
    double ascender() const { return ascender_; }
    std::shared_ptr<UIFont> fontWithSize(double size) const;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "UIFont"; }

    // The face's description for the text engine (toolkit-internal).
    const std::string& faceDescription() const { return face_; }

    UIFont(std::string name, std::string face, double size); // use fontWithName

private:
    std::string name_;
    std::string face_;
    double size_;
    double lineHeight_ = 0;
    double ascender_ = 0;
};
