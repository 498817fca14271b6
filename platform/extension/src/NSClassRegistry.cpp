#include "ExtensionKit/NSClassRegistry.hpp"

#include <map>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, NSClassRegistry::Factory> classes;
};

// Made on first use, so registrations from other files' static initialisers find it whatever their order.
Registry& registry()
{
    static Registry* shared = new Registry();  // never destroyed: lookups may come late in shutdown
    return *shared;
}
}  // namespace

void NSClassRegistry::registerClass(const std::string& name, Factory factory)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes[name] = std::move(factory);
}

NSClassRegistry::Factory NSClassRegistry::classNamed(const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? Factory{} : it->second;
}
