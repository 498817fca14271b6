#pragma once

#include <Foundation/NSBundle.hpp>
#include <Foundation/NSObject.hpp>
#include <UIKit/UIColor.hpp>
#include <UIKit/UIFont.hpp>
#include <memory>
#include <string>

namespace VistelloShare {

// The extension's resources. `bundle` is the bundle holding the extension's code, found once per process
// (safe from any thread). Colours and fonts are looked up in the main bundle, which in the extension is
// that same bundle; they are required, so a missing one stops the program naming it and the bundle.
class VistelloShareResources : public NSObject {
public:
    VistelloShareResources() = default;

    static std::shared_ptr<NSBundle> bundle();

    // UIColor colorNamed: on the main bundle; stops the program when the colour is missing.
    static std::shared_ptr<UIColor> color(const std::string& name);
    // UIFont fontWithName:size:; stops the program when the font is missing.
    static std::shared_ptr<UIFont> font(const std::string& name, double size);

    std::string className() const override { return "VistelloShareResources"; }
};

} // namespace VistelloShare
