#pragma once

#include "Foundation/NSObject.hpp"

#include <cstdint>
#include <memory>
#include <variant>

// An immutable boxed number (bool, signed or unsigned integer, or double). Numbers compare by value
// across kinds, and equal numbers hash alike. Conversions are always defined: a double out of the
// target's range saturates, NaN gives 0, integers narrow by keeping the low bits.
class NSNumber final : public NSObject {
public:
    using Value = std::variant<bool, std::int64_t, std::uint64_t, double>;

    explicit NSNumber(Value value) : value_(value) {}
    static std::shared_ptr<NSNumber> numberWithBool(bool v) { return std::make_shared<NSNumber>(Value(v)); }
    static std::shared_ptr<NSNumber> numberWithLongLong(std::int64_t v) { return std::make_shared<NSNumber>(Value(v)); }
    static std::shared_ptr<NSNumber> numberWithUnsignedLongLong(std::uint64_t v)
    {
        return std::make_shared<NSNumber>(Value(v));
    }
    static std::shared_ptr<NSNumber> numberWithInt(std::int32_t v) { return numberWithLongLong(v); }
    static std::shared_ptr<NSNumber> numberWithDouble(double v) { return std::make_shared<NSNumber>(Value(v)); }

    const Value& value() const { return value_; }
    bool boolValue() const;
    std::int32_t intValue() const;
    std::int64_t longLongValue() const;
    std::uint64_t unsignedLongLongValue() const;
    double doubleValue() const;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "NSNumber"; }

private:
    Value value_;
};
