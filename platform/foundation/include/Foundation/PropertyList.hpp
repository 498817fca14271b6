#pragma once

#include "Foundation/NSDate.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vistello {

// One property-list value: text, integer, real, boolean, date, data, array or dictionary.
class PropertyList {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<PropertyList>;
    using Dictionary = std::map<std::string, PropertyList>;
    using Storage = std::variant<std::string, std::int64_t, double, bool, NSDate, Data, Array, Dictionary>;

    PropertyList() : storage_(Dictionary{}) {}
    PropertyList(std::string v) : storage_(std::move(v)) {}
    PropertyList(const char* v) : storage_(std::string(v)) {}
    PropertyList(std::int64_t v) : storage_(v) {}
    PropertyList(int v) : storage_(std::int64_t{v}) {}
    PropertyList(double v) : storage_(v) {}
    PropertyList(bool v) : storage_(v) {}
    PropertyList(NSDate v) : storage_(v) {}
    PropertyList(Data v) : storage_(std::move(v)) {}
    PropertyList(Array v) : storage_(std::move(v)) {}
    PropertyList(Dictionary v) : storage_(std::move(v)) {}

    const Storage& storage() const { return storage_; }

    // Typed access: null when the value is of another kind.
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&storage_); }
    const double* real() const { return std::get_if<double>(&storage_); }
    const bool* boolean() const { return std::get_if<bool>(&storage_); }
    const NSDate* date() const { return std::get_if<NSDate>(&storage_); }
    const Data* data() const { return std::get_if<Data>(&storage_); }
    const Array* array() const { return std::get_if<Array>(&storage_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&storage_); }

    bool operator==(const PropertyList&) const = default;

    // Parses an XML or binary property list; none when the bytes are neither.
    static std::optional<PropertyList> parse(std::span<const std::uint8_t> bytes);
    // Reads and parses a file; none when it cannot be read or parsed.
    static std::optional<PropertyList> readFile(const std::string& path);
    std::string toXML() const;

private:
    Storage storage_;
};

} // namespace vistello

using NSDictionary = vistello::PropertyList::Dictionary;
