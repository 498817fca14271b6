#pragma once

#include "Foundation/NSObject.hpp"

#include <memory>
#include <string>

// An immutable text object (UTF-8), for places that hold objects of any class. Equal by content.
class NSString final : public NSObject {
public:
    explicit NSString(std::string text) : text_(std::move(text)) {}
    static std::shared_ptr<NSString> stringWithString(std::string text)
    {
        return std::make_shared<NSString>(std::move(text));
    }

    const std::string& string() const { return text_; }

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "NSString"; }

private:
    std::string text_;
};

namespace vistello {

// `text` with its ASCII letters in upper case and every other byte as it was: for identifiers and keywords,
// which are ASCII, where a locale's case rules must not apply.
inline std::string asciiUppercase(std::string text)
{
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

} // namespace vistello
