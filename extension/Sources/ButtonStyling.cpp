/*
 * Sets a button's titles and background images for the normal, highlighted and disabled states,
 * deriving the last two by scaling a colour's alpha. Titles fade through a copy of the text
 * appearance, while backgrounds turn each faded colour into a tiny solid image. Both use the same
 * two factors, so text and background fade alike.
 */
#include "ButtonStyling.hpp"

#include <UIKit/UIGraphics.hpp>

namespace VistelloShare {

namespace {

constexpr double kHighlightedFactor = 0.7;
constexpr double kDisabledFactor = 0.4;

TextAppearance fadedCopy(const TextAppearance& appearance, double factor)
{
    TextAppearance copy = appearance;
    double alpha = 0;
    if (copy.attributes.foregroundColor && copy.attributes.foregroundColor->getRed(nullptr, nullptr, nullptr, &alpha)) {
        copy.attributes.foregroundColor = copy.attributes.foregroundColor->colorWithAlphaComponent(alpha * factor);
    }
    return copy;
}

} // namespace

std::shared_ptr<UIImage> solidColorImage(const std::shared_ptr<UIColor>& color)
{
    if (!color) {
        return nullptr;
    }
    UIGraphicsBeginImageContext({1, 1});
    CGContextRef context = UIGraphicsGetCurrentContext();
    if (context == nullptr) {
        // Each begin needs its matching end, on this early return as well.
        UIGraphicsEndImageContext();
        return nullptr;
    }
    CGContextSetFillColorWithColor(context, color->cgColor());
    CGContextFillRect(context, CGRectMake(0, 0, 1, 1));
    // The image must be taken before the context is ended.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

void setTitle(UIButton& button, const std::optional<std::string>& text, const TextAppearance& appearance)
{
    if (!text) {
        button.setAttributedTitle(nullptr, UIControlStateValue::normal);
        button.setAttributedTitle(nullptr, UIControlStateValue::highlighted);
        button.setAttributedTitle(nullptr, UIControlStateValue::disabled);
        return;
    }
    button.setAttributedTitle(appearance.render(*text), UIControlStateValue::normal);
    button.setAttributedTitle(fadedCopy(appearance, kHighlightedFactor).render(*text),
                              UIControlStateValue::highlighted);
    button.setAttributedTitle(fadedCopy(appearance, kDisabledFactor).render(*text), UIControlStateValue::disabled);
}

void setBackgroundColor(UIButton& button, const std::shared_ptr<UIColor>& color, std::optional<UIControlState> state)
{
    // An explicit state gets the colour unfaded, and the other states keep their images.
    if (state) {
        button.setBackgroundImage(solidColorImage(color), *state);
        return;
    }
    if (!color) {
        button.setBackgroundImage(nullptr, UIControlStateValue::normal);
        button.setBackgroundImage(nullptr, UIControlStateValue::highlighted);
        button.setBackgroundImage(nullptr, UIControlStateValue::disabled);
        return;
    }
    button.setBackgroundImage(solidColorImage(color), UIControlStateValue::normal);
    double alpha = 0;
    // Without a readable alpha no faded variants can be made, so those two images are cleared and
    // only the normal one stays.
    if (!color->getRed(nullptr, nullptr, nullptr, &alpha)) {
        button.setBackgroundImage(nullptr, UIControlStateValue::highlighted);
        button.setBackgroundImage(nullptr, UIControlStateValue::disabled);
        return;
    }
    button.setBackgroundImage(solidColorImage(color->colorWithAlphaComponent(alpha * kHighlightedFactor)),
                              UIControlStateValue::highlighted);
    button.setBackgroundImage(solidColorImage(color->colorWithAlphaComponent(alpha * kDisabledFactor)),
                              UIControlStateValue::disabled);
}

} // namespace VistelloShare
