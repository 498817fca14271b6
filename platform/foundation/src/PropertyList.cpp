#include "Foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace {
// Owns one libplist node tree.
struct Node {
    plist_t node = nullptr;
    explicit Node(plist_t n) : node(n) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node()
    {
        if (node) {
            plist_free(node);
        }
    }
    plist_t release()
    {
        plist_t n = node;
        node = nullptr;
        return n;
    }
};

// A string that libplist allocated with malloc.
struct CString {
    char* text = nullptr;
    CString() = default;
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    ~CString() { std::free(text); }
};

constexpr int kMaxDepth = 512;

std::optional<PropertyList> convert(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PropertyList(v != 0);
    }
    case PLIST_UINT: {
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return PropertyList(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PropertyList(v);
    }
    case PLIST_STRING: {
        CString s;
        plist_get_string_val(node, &s.text);
        return PropertyList(std::string(s.text ? s.text : ""));
    }
    case PLIST_DATA: {
        CString s;
        std::uint64_t length = 0;
        plist_get_data_val(node, &s.text, &length);
        PropertyList::Data data;
        if (s.text) {
            data.assign(reinterpret_cast<const std::uint8_t*>(s.text),
                        reinterpret_cast<const std::uint8_t*>(s.text) + length);
        }
        return PropertyList(std::move(data));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PropertyList(NSDate(static_cast<double>(sec) + static_cast<double>(usec) / 1e6));
    }
    case PLIST_ARRAY: {
        PropertyList::Array array;
        const std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto item = convert(plist_array_get_item(node, i), depth + 1);
            if (!item) {
                return std::nullopt;
            }
            array.push_back(std::move(*item));
        }
        return PropertyList(std::move(array));
    }
    case PLIST_DICT: {
        PropertyList::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            CString key;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key.text, &value);
            if (!value) {
                break;
            }
            auto item = convert(value, depth + 1);
            if (!item) {
                std::free(it);
                return std::nullopt;
            }
            dict.insert_or_assign(std::string(key.text ? key.text : ""), std::move(*item));
        }
        std::free(it);
        return PropertyList(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

plist_t build(const PropertyList& value)
{
    return std::visit(
        [](const auto& v) -> plist_t {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return plist_new_uint(static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<V, double>) {
                return plist_new_real(v);
            } else if constexpr (std::is_same_v<V, bool>) {
                return plist_new_bool(v ? 1 : 0);
            } else if constexpr (std::is_same_v<V, NSDate>) {
                double secs = v.timeIntervalSinceReferenceDate();
                if (!std::isfinite(secs)) {
                    secs = 0;
                }
                secs = std::clamp(secs, double(std::numeric_limits<std::int32_t>::min()),
                                  double(std::numeric_limits<std::int32_t>::max()));
                const double whole = std::floor(secs);
                return plist_new_date(static_cast<std::int32_t>(whole),
                                      static_cast<std::int32_t>((secs - whole) * 1e6));
            } else if constexpr (std::is_same_v<V, PropertyList::Data>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<V, PropertyList::Array>) {
                plist_t array = plist_new_array();
                for (const auto& item : v) {
                    plist_array_append_item(array, build(item));
                }
                return array;
            } else {
                plist_t dict = plist_new_dict();
                for (const auto& [key, item] : v) {
                    plist_dict_set_item(dict, key.c_str(), build(item));
                }
                return dict;
            }
        },
        value.storage());
}
} // namespace

std::optional<PropertyList> PropertyList::parse(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    Node owner(root);
    return convert(owner.node, 0);
}

std::optional<PropertyList> PropertyList::readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return parse(bytes);
}

std::string PropertyList::toXML() const
{
    Node root(build(*this));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.node, &xml, &length);
    std::string out(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    return out;
}
