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
