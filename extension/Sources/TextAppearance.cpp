/*
 * Merges text attributes and defines the base styles for the title, description and button. Each
 * style starts from a font and adds spacing or truncation; callers then add colour and alignment
 * with + and call render to get the attributed string.
 */
#include "TextAppearance.hpp"

#include "VistelloShareResources.hpp"

namespace VistelloShare {

// An unset attribute on the right leaves the left one in place, so + can replace a value but not
// remove it. An attribute not listed here is taken from the left side only.
TextAppearance TextAppearance::operator+(const TextAppearance& other) const
{
    TextAppearance sum = *this;
    const NSTextAttributes& o = other.attributes;
    if (o.font) {
        sum.attributes.font = o.font;
    }
    if (o.foregroundColor) {
        sum.attributes.foregroundColor = o.foregroundColor;
    }
    if (o.alignment) {
        sum.attributes.alignment = o.alignment;
    }
    if (o.lineSpacing) {
        sum.attributes.lineSpacing = o.lineSpacing;
    }
    if (o.lineBreakMode) {
        sum.attributes.lineBreakMode = o.lineBreakMode;
    }
    if (o.kern) {
        sum.attributes.kern = o.kern;
    }
    return sum;
}

std::shared_ptr<const NSAttributedString> TextAppearance::render(const std::string& text) const
{
    return std::make_shared<const NSAttributedString>(text, attributes, false);
}

TextAppearance TextAppearance::titleTextAppearance()
{
    TextAppearance appearance;
    appearance.attributes.font = VistelloShareResources::font("EuclidCircularB-Semibold", 20);
    // Depends on this font's own line height: at 25 points the spacing is 22 - 25 = -3. Replacing
    // the font later through + would keep the old spacing.
    appearance.attributes.lineSpacing = lineSpacing(22, appearance.attributes.font->lineHeight());
    appearance.attributes.lineBreakMode = NSLineBreakMode::byTruncatingTail;
    return appearance;
}

TextAppearance TextAppearance::bodyTextAppearance()
{
    TextAppearance appearance;
    appearance.attributes.font = VistelloShareResources::font("EuclidCircularB-Regular", 15);
    appearance.attributes.lineSpacing = lineSpacing(19.8, appearance.attributes.font->lineHeight());
    appearance.attributes.lineBreakMode = NSLineBreakMode::byTruncatingTail;
    TextAppearance kerning;
    kerning.attributes.kern = -0.4;
    return appearance + kerning;
}

TextAppearance TextAppearance::buttonTextAppearance()
{
    TextAppearance appearance;
    appearance.attributes.font = VistelloShareResources::font("EuclidCircularB-Medium", 17);
    appearance.attributes.lineBreakMode = NSLineBreakMode::byTruncatingTail;
    return appearance;
}

} // namespace VistelloShare
