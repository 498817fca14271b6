#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Root of every platform class with identity. Instances live in std::shared_ptr (made with
// std::make_shared); a reference that must not keep an object alive is a std::weak_ptr.
//
// Equality and hashing default to identity; value-like subclasses (numbers, strings, URLs, errors)
// override both, keeping "equal objects hash alike".
//
// Associated objects: any NSObject can carry extra objects keyed by the address of a static. They are
// released when replaced or when the host is destroyed. All access is serialised per host, so both the
// atomic and the non-atomic policies are safe from any thread (the non-atomic one simply promises less).
class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject();
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject();

    virtual bool isEqual(const NSObject* other) const;
    bool isEqual(const std::shared_ptr<const NSObject>& other) const { return isEqual(other.get()); }
    virtual std::size_t hash() const;

    // A short, human-readable class name, for messages.
    virtual std::string className() const;

private:
    friend void objc_setAssociatedObject(NSObject&, const void*, std::shared_ptr<NSObject>, std::uintptr_t);
    friend std::shared_ptr<NSObject> objc_getAssociatedObject(const NSObject&, const void*);
    struct Associations;
    std::unique_ptr<Associations> associations_;
};

// Retention policies, with the platform's values.
inline constexpr std::uintptr_t OBJC_ASSOCIATION_ASSIGN = 0; // held weakly
inline constexpr std::uintptr_t OBJC_ASSOCIATION_RETAIN_NONATOMIC = 1;
inline constexpr std::uintptr_t OBJC_ASSOCIATION_COPY_NONATOMIC = 3; // objects are immutable here: as retain
inline constexpr std::uintptr_t OBJC_ASSOCIATION_RETAIN = 0x301;
inline constexpr std::uintptr_t OBJC_ASSOCIATION_COPY = 0x303;

// Attaches `value` to `object` under `key` (null removes the entry). The previous value, if any, is
// released after the store is updated, outside its lock, so its destructor may touch the host again.
void objc_setAssociatedObject(NSObject& object, const void* key, std::shared_ptr<NSObject> value,
                              std::uintptr_t policy);
// The object attached under `key`, or null (also when a weakly held one has gone).
std::shared_ptr<NSObject> objc_getAssociatedObject(const NSObject& object, const void* key);

namespace vistello {

// Strong and weak references to `self` typed as its own class. Not usable from constructors:
// classes that hand out weak references to themselves while being built use a static factory.
template <class T> std::shared_ptr<T> sharedFrom(T* self)
{
    return std::static_pointer_cast<T>(static_cast<NSObject*>(self)->shared_from_this());
}
template <class T> std::weak_ptr<T> weakFrom(T* self)
{
    return sharedFrom(self);
}

// Platform object equality for two optional references: both null, or both present and isEqual.
inline bool objectsEqual(const std::shared_ptr<const NSObject>& a, const std::shared_ptr<const NSObject>& b)
{
    if (!a || !b) {
        return !a && !b;
    }
    return a->isEqual(b.get());
}

} // namespace vistello
