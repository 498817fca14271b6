/*
 * Creates fonts from names that FontRegistry can map to a face, and takes line height and ascender
 * from the registry for that face and size. An unknown name, or a size that isn't positive and
 * finite, gives null instead of a substitute font.
 */
#include "UIKit/UIFont.hpp"

#include "FontRegistry.hpp"

#include <Foundation/Hasher.hpp>
#include <Foundation/NSBundle.hpp>
#include <bit>
#include <cmath>
#include <cstdint>

using vistello::Hasher;

std::shared_ptr<UIFont> UIFont::fontWithName(const std::string& name, double size)
{
    // Written as !(size > 0) so that NaN, which compares false, is turned away along with zero and
    // negative sizes.
    if (!(size > 0) || !std::isfinite(size)) {
        return nullptr;
    }
    auto face = FontRegistry::shared().face(name);
    if (!face) {
        return nullptr;
    }
    return std::make_shared<UIFont>(name, *face, size);
}

int UIFont::registerFontsInFolder(const std::string& resourceFolder)
{
    return FontRegistry::shared().registerFolder(resourceFolder);
}

int UIFont::registerFonts(const NSBundle& bundle)
{
    return registerFontsInFolder(bundle.resourcePath());
}

UIFont::UIFont(std::string name, std::string face, double size)
    : name_(std::move(name)), face_(std::move(face)), size_(size)
{
    const auto metrics = FontRegistry::shared().metrics(face_, size_);
    lineHeight_ = metrics.lineHeight;
    ascender_ = metrics.ascent;
}

// Reuses the face already found, so the name isn't looked up again.
std::shared_ptr<UIFont> UIFont::fontWithSize(double size) const
{
    if (!(size > 0) || !std::isfinite(size)) {
        return nullptr;
    }
    return std::make_shared<UIFont>(name_, face_, size);
}

bool UIFont::isEqual(const NSObject* other) const
{
    const auto* font = dynamic_cast<const UIFont*>(other);
    return font != nullptr && font->name_ == name_ && font->size_ == size_;
}

// Leaves out face_, as isEqual does, so that equal fonts hash alike.
std::size_t UIFont::hash() const
{
    Hasher hasher;
    hasher.combine(name_);
    hasher.combineWord(std::bit_cast<std::uint64_t>(size_));
    return hasher.finalize();
}
