#pragma once

#include <string>
#include <string_view>

namespace VelmoraCore {

namespace detail {

template <class T> constexpr std::string_view qualifiedTypeName()
{
    std::string_view text = __PRETTY_FUNCTION__; // "... [with T = ns::Outer::Inner; ...]"
    constexpr std::string_view kMarker = "T = ";
    auto start = text.find(kMarker);
    if (start == std::string_view::npos) {
        return {};
    }
    text.remove_prefix(start + kMarker.size());
    int depth = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '<' || c == '(' || c == '[') {
            ++depth;
        } else if (c == '>' || c == ')' || (c == ']' && depth > 0)) {
            --depth;
        } else if ((c == ';' || c == ']') && depth == 0) {
            break;
        }
    }
    return text.substr(0, end);
}

// The last "::"-separated component outside template arguments: "ns::Outer::Inner<ns::X>" -> "Inner<ns::X>".
constexpr std::string_view lastComponent(std::string_view name)
{
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return name.substr(start);
}

} // namespace detail

// The short name of a type, without its namespaces and enclosing types:
// VistelloShare::ImportedMusicManager::Dependencies -> "Dependencies". Specialise for a type whose
// compiler-given name does not read well (std::string, for one).
template <class T> struct ShortTypeName {
    static std::string value() { return std::string(detail::lastComponent(detail::qualifiedTypeName<T>())); }
};

template <> struct ShortTypeName<std::string> {
    static std::string value() { return "String"; }
};

} // namespace VelmoraCore
