#include "ExtensionKit/NSClassRegistry.hpp"

#include "Foundation/Mutex.hpp"

#include <map>

using vistello::Mutex;
using vistello::MutexLock;

namespace {
struct Registry {
    Mutex mutex;
    std::map<std::string, NSClassRegistry::Factory> classes VISTELLO_GUARDED_BY(mutex);
};

// Made on first use, so registrations from other files' static initialisers find it whatever their order.
Registry& registry()
{
    static Registry* shared = new Registry(); // never destroyed: lookups may come late in shutdown
    return *shared;
}
} // namespace

void NSClassRegistry::registerClass(const std::string& name, Factory factory)
{
    auto& r = registry();
    MutexLock lock(r.mutex);
    r.classes[name] = std::move(factory);
}

NSClassRegistry::Factory NSClassRegistry::classNamed(const std::string& name)
{
    auto& r = registry();
    MutexLock lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? Factory{} : it->second;
}
