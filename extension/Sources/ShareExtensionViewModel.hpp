#pragma once

#include <string>

namespace VistelloShare {

// What the status card shows: two texts and whether an import is still running.
struct ShareExtensionViewModel {
    std::string title;
    std::string description;
    bool isLoading = false;

    bool operator==(const ShareExtensionViewModel&) const = default;
};

} // namespace VistelloShare
