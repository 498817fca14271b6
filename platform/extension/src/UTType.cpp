#include "ExtensionKit/UTType.hpp"

#include <map>

namespace {
// Each known type's parent; the root has none.
const std::map<std::string, std::string>& parents()
{
    static const std::map<std::string, std::string> table{
        {"public.data", "public.item"},
        {"public.content", "public.item"},
        {"public.url", "public.data"},
        {"public.file-url", "public.url"},
        {"public.text", "public.content"},
        {"public.plain-text", "public.text"},
        {"public.utf8-plain-text", "public.plain-text"},
        {"public.audiovisual-content", "public.content"},
        {"public.audio", "public.audiovisual-content"},
        {"public.mp3", "public.audio"},
        {"public.image", "public.content"},
    };
    return table;
}
} // namespace

bool UTTypeConformsTo(const std::string& type, const std::string& conformsTo)
{
    std::string current = type;
    // The table is a tree, so the walk ends; the bound only guards against a future cycle.
    for (int depth = 0; depth < 16; ++depth) {
        if (current == conformsTo) {
            return true;
        }
        auto it = parents().find(current);
        if (it == parents().end()) {
            return false;
        }
        current = it->second;
    }
    return false;
}
