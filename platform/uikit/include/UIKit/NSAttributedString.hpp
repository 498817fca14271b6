#pragma once

#include "UIKit/UIColor.hpp"
#include "UIKit/UIFont.hpp"

#include <Foundation/NSObject.hpp>
#include <memory>
#include <optional>
#include <string>

enum class NSTextAlignment { left, center, right, justified, natural };
enum class NSLineBreakMode {
    byWordWrapping,
    byCharWrapping,
    byClipping,
    byTruncatingHead,
    byTruncatingTail,
    byTruncatingMiddle
};

// The text attributes the toolkit understands; every one is optional.
struct NSTextAttributes {
    std::shared_ptr<UIFont> font = nullptr;
    std::shared_ptr<UIColor> foregroundColor = nullptr;
    std::optional<NSTextAlignment> alignment = std::nullopt;
    std::optional<double> lineSpacing = std::nullopt; // extra points between consecutive lines
    std::optional<NSLineBreakMode> lineBreakMode = std::nullopt;
    std::optional<double> kern = std::nullopt; // points added after each character

    bool operator==(const NSTextAttributes& other) const;
};

// Immutable text with one set of attributes over all of it. `kernsLastCharacter` false leaves the last
// character without letter spacing, so centred text is not pushed off-centre by trailing space.
class NSAttributedString final : public NSObject {
public:
    NSAttributedString(std::string string, NSTextAttributes attributes, bool kernsLastCharacter = true);

    const std::string& string() const { return string_; }
    const NSTextAttributes& attributes() const { return attributes_; }
    bool kernsLastCharacter() const { return kernsLastCharacter_; }

    bool isEqual(const NSObject* other) const override;
    std::string className() const override { return "NSAttributedString"; }

private:
    std::string string_;
    NSTextAttributes attributes_;
    bool kernsLastCharacter_;
};
