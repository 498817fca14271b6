#include "Foundation/NSObject.hpp"

#include "Foundation/Mutex.hpp"

#include <functional>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

using vistello::Mutex;
using vistello::MutexLock;

struct NSObject::Associations {
    struct Entry {
        std::shared_ptr<NSObject> strong;
        std::weak_ptr<NSObject> weak;
    };
    Mutex mutex;
    std::unordered_map<const void*, Entry> entries VISTELLO_GUARDED_BY(mutex);
};

NSObject::NSObject() = default;

NSObject::~NSObject()
{
    // Associated objects go with their host. Move them out first so that a released object that looks
    // at its (dying) host finds an empty store rather than a half-destroyed one.
    if (associations_) {
        std::unordered_map<const void*, Associations::Entry> doomed;
        {
            MutexLock lock(associations_->mutex);
            doomed.swap(associations_->entries);
        }
        doomed.clear();
    }
}

bool NSObject::isEqual(const NSObject* other) const
{
    return this == other;
}

std::size_t NSObject::hash() const
{
    return std::hash<const void*>{}(this);
}

std::string NSObject::className() const
{
    return typeid(*this).name();
}

namespace {
// Guards creating an object's association table (the table then has its own lock).
Mutex& creationMutex()
{
    static Mutex m;
    return m;
}
} // namespace

void objc_setAssociatedObject(NSObject& object, const void* key, std::shared_ptr<NSObject> value, std::uintptr_t policy)
{
    {
        MutexLock lock(creationMutex());
        if (!object.associations_) {
            if (!value) {
                return;
            }
            object.associations_ = std::make_unique<NSObject::Associations>();
        }
    }
    NSObject::Associations::Entry released;
    {
        MutexLock lock(object.associations_->mutex);
        auto& entries = object.associations_->entries;
        auto it = entries.find(key);
        if (it != entries.end()) {
            released = std::move(it->second);
            if (!value) {
                entries.erase(it);
            }
        }
        if (value) {
            auto& entry = entries[key];
            if (policy == OBJC_ASSOCIATION_ASSIGN) {
                entry = {nullptr, value};
            } else {
                entry = {value, {}};
            }
        }
    }
    // `released` (and `value`, if only weakly stored) drop here, outside the lock.
}

std::shared_ptr<NSObject> objc_getAssociatedObject(const NSObject& object, const void* key)
{
    NSObject::Associations* table;
    {
        MutexLock lock(creationMutex());
        table = object.associations_.get();
    }
    if (!table) {
        return nullptr;
    }
    MutexLock lock(table->mutex);
    auto it = table->entries.find(key);
    if (it == table->entries.end()) {
        return nullptr;
    }
    return it->second.strong ? it->second.strong : it->second.weak.lock();
}
