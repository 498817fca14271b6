#pragma once

#include "QuillonUtils/LocalizationManager.hpp"

#include <concepts>
#include <string>

namespace QuillonUtils {

// The text to show for a localisation key, through the shared manager.
inline std::string Localized(const std::string& key, const std::string& value)
{
    return LocalizationManager::shared()->localizedString(key, value);
}

// A value that carries its key as a text raw value: a member `rawValue()` or a free `rawValue(v)`
// found by argument-dependent lookup (the form an enumeration uses).
template <class R>
concept TextRawRepresentable = requires(const R& v) {
    {
        rawValue(v)
    } -> std::convertible_to<std::string>;
} || requires(const R& v) {
    {
        v.rawValue()
    } -> std::convertible_to<std::string>;
};

template <TextRawRepresentable R> std::string Localize(const R& representable, const std::string& value)
{
    if constexpr (requires { rawValue(representable); }) {
        return Localized(std::string(rawValue(representable)), value);
    } else {
        return Localized(std::string(representable.rawValue()), value);
    }
}

} // namespace QuillonUtils
