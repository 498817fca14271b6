#pragma once

#include "Foundation/Hasher.hpp"
#include "Foundation/NSBundle.hpp"
#include "Foundation/PropertyList.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// A bundle with its information dictionary and the distribution environment of the running build, all
// fixed when made. A value: copies share the same NSBundle.
class SBundle {
public:
    enum class Environment { debug, testFlight, appStore };

    // The case whose raw value is exactly `rawValue`, or none.
    static std::optional<Environment> environmentFromRawValue(std::string_view rawValue);
    static std::string_view rawValue(Environment environment);

    // `bundle` must not be null.
    explicit SBundle(std::shared_ptr<NSBundle> bundle);

    const std::shared_ptr<NSBundle>& appleBundle() const { return appleBundle_; }
    // The bundle's Info.plist as it was when this value was made; empty when it had none.
    const NSDictionary& infoDictionary() const { return infoDictionary_; }
    Environment environment() const { return environment_; }

private:
    std::shared_ptr<NSBundle> appleBundle_;
    NSDictionary infoDictionary_;
    Environment environment_;
};

// Feeds the case's raw value, and nothing else.
void hashInto(vistello::Hasher& hasher, SBundle::Environment environment);

template <> struct std::hash<SBundle::Environment> {
    std::size_t operator()(SBundle::Environment environment) const
    {
        vistello::Hasher h;
        hashInto(h, environment);
        return h.finalize();
    }
};
