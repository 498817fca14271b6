#pragma once

#include <UIKit/NSAttributedString.hpp>
#include <memory>
#include <string>

namespace VistelloShare {

// A set of optional text attributes, combined with `+` (the right side's attributes win) and rendered
// over a whole text.
struct TextAppearance {
    NSTextAttributes attributes;

    TextAppearance operator+(const TextAppearance& other) const;
    bool operator==(const TextAppearance& other) const { return attributes == other.attributes; }

    // The text with these attributes over all of it; letter spacing stops before the last character.
    std::shared_ptr<const NSAttributedString> render(const std::string& text) const;

    // The card's three appearances, built anew on every call from the bundle's fonts (a missing font
    // stops the program). Title and body lines sit exactly 22 and 19.8 points apart.
    static TextAppearance titleTextAppearance();
    static TextAppearance bodyTextAppearance();
    static TextAppearance buttonTextAppearance();

    // Line spacing that puts consecutive lines `lineDistance` apart for a font of `lineHeight`.
    static double lineSpacing(double lineDistance, double lineHeight) { return lineDistance - lineHeight; }
};

} // namespace VistelloShare
