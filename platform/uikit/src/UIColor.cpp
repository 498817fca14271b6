/*
 * Builds colour objects from channel values, or from names listed in a Colors.plist file in a
 * resource folder. The factories end in the constructor, which clamps the four channels, so values
 * from callers and from hex strings obey the same range. Named lookups narrow from the main bundle
 * to a bundle to a folder, then go through one process-wide, mutex-guarded cache. A name that
 * can't be resolved gives null, not a default colour.
 */
#include "UIKit/UIColor.hpp"

#include <Foundation/Hasher.hpp>
#include <Foundation/Mutex.hpp>
#include <Foundation/NSBundle.hpp>
#include <Foundation/PropertyList.hpp>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

using vistello::Hasher;
using vistello::Mutex;
using vistello::MutexLock;
using vistello::PropertyList;

namespace {

double clampComponent(double v)
{
    // std::clamp would let NaN through unchanged, because its comparisons with NaN are false.
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

// Reads #RRGGBB or #RRGGBBAA, with alpha last and 1 when left out. For #FF8000 the pairs give 255,
// 8 * 16 + 0 = 128 and 0, so the result is 1, about 0.502, 0 and alpha 1.
std::optional<CGColor> parseHex(const std::string& text)
{
    // With 7 or 9 characters the loops read whole pairs, and n stops at 2 or 3, inside parts.
    if (text.size() != 7 && text.size() != 9) {
        return std::nullopt;
    }
    if (text[0] != '#') {
        return std::nullopt;
    }
    double parts[4] = {0, 0, 0, 1};
    for (std::size_t i = 1, n = 0; i < text.size(); i += 2, ++n) {
        int value = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        parts[n] = value / 255.0;
    }
    return CGColor{parts[0], parts[1], parts[2], parts[3]};
}

// Catalogues by resource folder, each read once.
class Catalogues {
public:
    static Catalogues& shared()
    {
        static Catalogues catalogues;
        return catalogues;
    }

    std::optional<CGColor> lookup(const std::string& folder, const std::string& name)
    {
        // Held while a file is read, so two threads asking for the same new folder can't both load
        // it; lookups in other folders wait too.
        MutexLock lock(mutex_);
        auto it = byFolder_.find(folder);
        if (it == byFolder_.end()) {
            // An empty result is stored as well, so a missing or unreadable file isn't tried
            // again, and one added later goes unseen while the process runs.
            it = byFolder_.emplace(folder, load(folder)).first;
        }
        auto colour = it->second.find(name);
        if (colour == it->second.end()) {
            return std::nullopt;
        }
        return colour->second;
    }

private:
    // Skips entries that aren't strings or don't parse, so a bad entry looks like an unknown name
    // and leaves the rest usable.
    static std::map<std::string, CGColor> load(const std::string& folder)
    {
        std::map<std::string, CGColor> colours;
        auto plist = PropertyList::readFile(folder + "/Colors.plist");
        if (!plist || !plist->dictionary()) {
            return colours;
        }
        for (const auto& [name, value] : *plist->dictionary()) {
            if (const auto* text = value.string()) {
                if (auto colour = parseHex(*text)) {
                    colours.emplace(name, *colour);
                }
            }
        }
        return colours;
    }

    Mutex mutex_;
    std::map<std::string, std::map<std::string, CGColor>> byFolder_ VISTELLO_GUARDED_BY(mutex_);
};

} // namespace

UIColor::UIColor(double red, double green, double blue, double alpha)
    : color_{clampComponent(red), clampComponent(green), clampComponent(blue), clampComponent(alpha)}
{
}

std::shared_ptr<UIColor> UIColor::colorWithRed(double red, double green, double blue, double alpha)
{
    return std::make_shared<UIColor>(red, green, blue, alpha);
}

std::shared_ptr<UIColor> UIColor::colorNamed(const std::string& name)
{
    auto bundle = NSBundle::mainBundle();
    return colorNamed(name, bundle.get());
}

std::shared_ptr<UIColor> UIColor::colorNamed(const std::string& name, const NSBundle* bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    return colorNamedInFolder(name, bundle->resourcePath());
}

std::shared_ptr<UIColor> UIColor::colorNamedInFolder(const std::string& name, const std::string& resourceFolder)
{
    auto colour = Catalogues::shared().lookup(resourceFolder, name);
    if (!colour) {
        return nullptr;
    }
    return colorWithRed(colour->red, colour->green, colour->blue, colour->alpha);
}

// Null pointers are skipped, so a caller can ask for just some channels.
bool UIColor::getRed(double* red, double* green, double* blue, double* alpha) const
{
    if (red != nullptr) {
        *red = color_.red;
    }
    if (green != nullptr) {
        *green = color_.green;
    }
    if (blue != nullptr) {
        *blue = color_.blue;
    }
    if (alpha != nullptr) {
        *alpha = color_.alpha;
    }
    return true;
}

// Replaces the alpha instead of multiplying it: 0.5 applied to a colour with alpha 0.5 gives 0.5,
// not 0.25.
std::shared_ptr<UIColor> UIColor::colorWithAlphaComponent(double alpha) const
{
    return colorWithRed(color_.red, color_.green, color_.blue, alpha);
}

bool UIColor::isEqual(const NSObject* other) const
{
    const auto* colour = dynamic_cast<const UIColor*>(other);
    return colour != nullptr && colour->color_ == color_;
}

std::size_t UIColor::hash() const
{
    Hasher hasher;
    hasher.combineWord(std::bit_cast<std::uint64_t>(color_.red));
    hasher.combineWord(std::bit_cast<std::uint64_t>(color_.green));
    hasher.combineWord(std::bit_cast<std::uint64_t>(color_.blue));
    hasher.combineWord(std::bit_cast<std::uint64_t>(color_.alpha));
    return hasher.finalize();
}
