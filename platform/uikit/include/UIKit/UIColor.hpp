#pragma once

#include "UIKit/CGColor.hpp"

#include <Foundation/NSObject.hpp>
#include <memory>
#include <string>

class NSBundle;

// An immutable RGBA colour.
//
// Named colours come from a bundle's colour catalogue, "Resources/Colors.plist": a dictionary from colour
// name to "#RRGGBB" or "#RRGGBBAA". Catalogues are read once per folder and cached; lookups are safe from
// any thread.
class UIColor final : public NSObject {
public:
    UIColor(double red, double green, double blue, double alpha);
    static std::shared_ptr<UIColor> colorWithRed(double red, double green, double blue, double alpha);

    // The colour `name` in the main bundle's catalogue (or `bundle`'s); null when either is missing.
    static std::shared_ptr<UIColor> colorNamed(const std::string& name);
    static std::shared_ptr<UIColor> colorNamed(const std::string& name, const NSBundle* bundle);
    // The colour `name` in the catalogue inside `resourceFolder`; null when missing.
    static std::shared_ptr<UIColor> colorNamedInFolder(const std::string& name, const std::string& resourceFolder);

    // Fills whichever outputs are given. Always succeeds: every colour here is RGB.
    bool getRed(double* red, double* green, double* blue, double* alpha) const;
    std::shared_ptr<UIColor> colorWithAlphaComponent(double alpha) const;
    CGColor cgColor() const { return color_; }

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "UIColor"; }

private:
    CGColor color_;
};
