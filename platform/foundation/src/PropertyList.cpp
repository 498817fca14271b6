/*
 * Reads property list data into PropertyList values and writes such values back as XML, with
 * libplist doing the format work. parse first screens the raw bytes for nesting, then has the
 * library build its node tree, which convert copies into values that no longer depend on the
 * nodes. toXML goes the other way: build makes a node tree from the value and the library prints
 * it. Small owner types free the node trees and the strings the library hands out, early returns
 * included.
 */
#include "Foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

using vistello::PropertyList;

namespace {
// Owns one libplist node tree.
struct Node {
    plist_t node = nullptr;
    explicit Node(plist_t n) : node(n) {}
    // Copying is ruled out because two owners would free the same tree twice.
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
    // libplist fills this in through its address. It may stay null, as free accepts a null
    // pointer.
    char* text = nullptr;
    CString() = default;
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    ~CString() { std::free(text); }
};

// The deepest level convert accepts, counting the root as 0, so 513 levels in all. parse derives
// both of its scan limits from it and they must change together.
constexpr int kMaxDepth = 512;

// The nesting of the elements of an XML document, by a streaming scan (comments, CDATA, processing
// instructions and the DOCTYPE skipped): false past `limit`, so that no deep document reaches the
// library's recursive parser and free.
bool xmlNestingWithin(std::span<const std::uint8_t> bytes, int limit)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Returns the position just after the end mark. When the mark is missing it returns the end of
    // the text, which finishes the scan.
    const auto skipPast = [&](std::size_t from, std::string_view end) {
        const auto at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    int depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A DOCTYPE, with an internal subset in brackets perhaps.
            const auto close = text.find_first_of(">[", i);
            // A bracket before the first '>' opens a list of declarations that contain '>'
            // themselves, so the scan then goes on to "]>". Without a bracket the first '>' closes
            // the DOCTYPE.
            i = close == std::string_view::npos ? text.size() : text[close] == '[' ? skipPast(close, "]>") : close + 1;
        } else if (rest.starts_with("</")) {
            --depth;
            i = skipPast(i + 2, ">");
        } else {
            // A start tag; quoted attribute values may hold '>'.
            std::size_t j = i + 1;
            char quote = 0;
            for (; j < text.size(); ++j) {
                // The opening quote is remembered so that only the same character closes it: in
                // a="it's>" neither the apostrophe nor the '>' ends anything.
                if (quote != 0) {
                    if (text[j] == quote) {
                        quote = 0;
                    }
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                } else if (text[j] == '>') {
                    break;
                }
            }
            // A self-closing tag such as <b/> opens no level, so <a><b/><c> reaches depth 2. A tag
            // cut off by the end of the data counts as open.
            if (j >= text.size() || text[j - 1] != '/') {
                if (++depth > limit) {
                    return false;
                }
            }
            i = j + 1;
        }
    }
    return true;
}

// The same for a binary property list, by walking its offset table from the top object: false past
// `limit`, for a reference loop, or for a table that points outside the data.
bool binaryNestingWithin(std::span<const std::uint8_t> bytes, int limit)
{
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kTrailer = 32;
    // Must come first: with fewer bytes the subtraction for the trailer position would wrap
    // around.
    if (bytes.size() < kHeader + kTrailer) {
        return false;
    }
    // Reads a big-endian number: the bytes 01 02 give 258. It checks no bounds, so callers must
    // have made sure that at + size lies within the data, and that size is at most 8.
    const auto number = [&](std::size_t at, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < size; ++k) {
            value = (value << 8) | bytes[at + k];
        }
        return value;
    };
    const std::size_t trailer = bytes.size() - kTrailer;
    const std::size_t offsetSize = bytes[trailer + 6];
    const std::size_t refSize = bytes[trailer + 7];
    const std::uint64_t count = number(trailer + 8, 8);
    const std::uint64_t top = number(trailer + 16, 8);
    const std::uint64_t table = number(trailer + 24, 8);
    // The later reads rely on these bounds. Dividing the space instead of multiplying the count
    // avoids overflow: with the trailer at 100, the table at 90 and 2-byte offsets, at most 5
    // objects fit.
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || count == 0 || top >= count ||
        table > trailer || count > (trailer - table) / offsetSize) {
        return false;
    }
    // The references an object holds (none for a scalar); false when it does not fit in the data.
    const auto children = [&](std::uint64_t object, std::vector<std::uint64_t>& out) {
        out.clear();
        const std::uint64_t offset = number(static_cast<std::size_t>(table + object * offsetSize), offsetSize);
        // Objects lie between the header and the offset table, so an offset elsewhere is refused
        // before its marker is read.
        if (offset < kHeader || offset >= table) {
            return false;
        }
        std::size_t at = static_cast<std::size_t>(offset);
        const std::uint8_t marker = bytes[at++];
        const int type = marker >> 4;
        // The upper four bits of the marker give the type and the lower four a count. Only these
        // container types refer to other objects; 0xA3 is an array of three.
        if (type != 0xA && type != 0xC && type != 0xD) {
            return true;
        }
        std::uint64_t items = marker & 0x0F;
        // A count of 15 means that the real count follows as an integer object, whose lower four
        // bits give its size as a power of two. The bytes AF 11 01 00 mean size 2 and 256 items,
        // and at then moves 3 bytes on to the first reference.
        if (items == 0x0F) {
            if (at >= table || (bytes[at] >> 4) != 0x1) {
                return false;
            }
            const std::size_t size = std::size_t{1} << (bytes[at] & 0x0F);
            if (size > 8 || at + 1 + size > table) {
                return false;
            }
            items = number(at + 1, size);
            at += 1 + size;
        }
        // A dictionary stores a key reference and a value reference for each entry, so 0xD2 has
        // four.
        const std::uint64_t refs = type == 0xD ? items * 2 : items;
        // The test on items also refuses counts so large that doubling them wrapped around. It has
        // to pass before reserve, or a few bytes of input could ask for a huge allocation.
        if (items > table || refs > (table - at) / refSize) {
            return false;
        }
        out.reserve(static_cast<std::size_t>(refs));
        for (std::uint64_t k = 0; k < refs; ++k) {
            const std::uint64_t ref = number(at + static_cast<std::size_t>(k * refSize), refSize);
            // References index both the offset table and the height vector, so a value of count or
            // more must not get through.
            if (ref >= count) {
                return false;
            }
            out.push_back(ref);
        }
        return true;
    };
    // Depth-first, each object finished once (its height kept), so shared objects cost nothing more.
    std::vector<int> height(static_cast<std::size_t>(count), -1); // -1 not seen, -2 on the current path
    // One object on the current path: its references, the index of the next one to visit and the
    // greatest height among its finished children. Keeping these in a vector spares this check
    // from recursing on the input itself.
    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> refs;
        std::size_t next = 0;
        int tallest = 0;
    };
    std::vector<Frame> path;
    path.push_back({top, {}});
    if (!children(top, path.back().refs)) {
        return false;
    }
    height[static_cast<std::size_t>(top)] = -2;
    while (!path.empty()) {
        // This reference is invalid after the pop_back or push_back below, so the code must not
        // touch frame once either has run.
        Frame& frame = path.back();
        if (frame.next == frame.refs.size()) {
            // A scalar has height 1, and an array holding only scalars has height 2. The result is
            // passed up to the parent, which is the new last frame.
            const int done = frame.tallest + 1;
            height[static_cast<std::size_t>(frame.object)] = done;
            path.pop_back();
            if (!path.empty()) {
                path.back().tallest = std::max(path.back().tallest, done);
            }
            continue;
        }
        // The index advances before the child is looked at, so that coming back to this frame goes
        // on with the following child.
        const std::uint64_t child = frame.refs[frame.next++];
        const int known = height[static_cast<std::size_t>(child)];
        if (known == -2) {
            return false; // a loop
        }
        if (known >= 0) {
            frame.tallest = std::max(frame.tallest, known);
            continue;
        }
        // The path already holds as many objects as allowed, and this child would be one more.
        if (static_cast<int>(path.size()) >= limit) {
            return false;
        }
        Frame next{child, {}};
        if (!children(child, next.refs)) {
            return false;
        }
        // Marked when it enters the path, so that a reference from further down back to this
        // object shows up as a loop.
        height[static_cast<std::size_t>(child)] = -2;
        path.push_back(std::move(next));
    }
    return true;
}

// Copies a node and everything below it. One node that is null, too deep or of an unhandled type
// makes the whole conversion fail, so callers never get a container with silent gaps.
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
        // The library returns its own copy of the text, which s frees when the case is left; the
        // std::string is a second copy.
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
        // Joins whole seconds and microseconds: 10 and 500000 give 10.5.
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
        // The iterator is plain malloc memory without an owner object, so both ways out of the
        // loop free it by hand. Keys are copies that have to be freed, whereas values still belong
        // to the dictionary and must not be.
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            CString key;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key.text, &value);
            // A null value is how the library reports the end of the dictionary.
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

// The inverse of convert. The caller owns the returned node; nodes added to an array or dictionary
// pass to that container, so freeing the root frees them all.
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
                // clamp does not repair a NaN, and converting a double outside the range of int32
                // is undefined, so both are dealt with before the casts. An infinite date also
                // becomes 0.
                if (!std::isfinite(secs)) {
                    secs = 0;
                }
                secs = std::clamp(secs, double(std::numeric_limits<std::int32_t>::min()),
                                  double(std::numeric_limits<std::int32_t>::max()));
                // Rounding down keeps the microseconds from going negative: -1.25 becomes -2
                // seconds and 750000 microseconds.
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
    // The library takes a 32-bit length, and the cast below would cut off a larger one.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    // Checked before the library sees it: its parser and its free recurse once per level.
    constexpr std::string_view kBinaryMagic = "bplist00";
    const bool binary =
        bytes.size() >= kBinaryMagic.size() && std::equal(kBinaryMagic.begin(), kBinaryMagic.end(), bytes.begin());
    // convert accepts levels 0 to 512, which is 513 objects on one path in the binary form. XML
    // has the enclosing plist element on top of that, hence one more.
    if (!(binary ? binaryNestingWithin(bytes, kMaxDepth + 1) : xmlNestingWithin(bytes, kMaxDepth + 2))) {
        return std::nullopt;
    }
    // Stays null when the library cannot read the data; convert then returns no value, so the call
    // needs no check of its own.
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
    // Reaching the end of the file does not set bad, so only a real read error is refused here. An
    // empty file is turned down by parse.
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
    // Copied by length before the library's buffer is freed. If no text was produced the result is
    // an empty string.
    std::string out(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    return out;
}
