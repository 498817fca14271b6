/*
 * Looks up the extension's bundle, colours and fonts, and treats a missing colour or font as
 * fatal. Callers can therefore use the returned pointers without a null check, as TextAppearance
 * does when it reads a font's line height.
 */
#include "VistelloShareResources.hpp"

#include "BundleFinder.hpp"

#include <Foundation/FatalError.hpp>

using vistello::fatalError;

namespace VistelloShare {

namespace {
std::string mainBundleName()
{
    auto bundle = NSBundle::mainBundle();
    // Used only in the fatal messages, so a missing main bundle gives a placeholder instead of a
    // null dereference that would hide the real error.
    return bundle ? bundle->bundlePath() : std::string("(no main bundle)");
}
} // namespace

std::shared_ptr<NSBundle> VistelloShareResources::bundle()
{
    // A function-local static is initialised exactly once, even when first calls race.
    static const std::shared_ptr<NSBundle> found = NSBundle::bundleForCodeAddress(BundleFinder::codeAddress());
    return found;
}

std::shared_ptr<UIColor> VistelloShareResources::color(const std::string& name)
{
    auto colour = UIColor::colorNamed(name);
    if (!colour) {
        fatalError("Missing colour \"" + name + "\" in the colour catalogue of bundle " + mainBundleName());
    }
    return colour;
}

std::shared_ptr<UIFont> VistelloShareResources::font(const std::string& name, double size)
{
    auto font = UIFont::fontWithName(name, size);
    if (!font) {
        fatalError("Missing font \"" + name + "\" in the font manifest of bundle " + mainBundleName());
    }
    return font;
}

} // namespace VistelloShare
