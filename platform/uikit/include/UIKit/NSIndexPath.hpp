#pragma once

#include <compare>
#include <cstdint>

// An item's place in a sectioned list: its section and its position in it. A value here.
struct NSIndexPath {
    std::int64_t section = 0;
    std::int64_t item = 0;

    static NSIndexPath indexPathForItem(std::int64_t item, std::int64_t section) { return {section, item}; }
    auto operator<=>(const NSIndexPath&) const = default;
};
