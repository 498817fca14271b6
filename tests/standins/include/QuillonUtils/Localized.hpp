/*
 * Looks the key up in the main bundle's default strings table, or returns the key itself when
 * there is no main bundle; the second argument is ignored.
 */
#pragma once

#include <Foundation/NSBundle.hpp>

#include <string>

namespace QuillonUtils {
inline std::string Localized(const std::string& key, const std::string&)
{
    auto bundle = NSBundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(key, "") : key;
}
}  // namespace QuillonUtils
