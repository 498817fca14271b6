#pragma once

#include "Foundation/NSBundle.hpp"

#include <memory>
#include <string>

namespace QuillonUtils {

// Turns localisation keys into the texts to show. One shared instance per process, created on first
// use; creating it switches the frame layout's global direction to automatic for the rest of the process.
//
// Lookups read the fields without locking; change them (tests do) only while no lookup runs.
class LocalizationManager {
public:
    static std::shared_ptr<LocalizationManager> shared();

    // With an override bundle: its entry, else `value`, else `key`. Without: the current main bundle's
    // entry, else `key` (the value takes no part).
    std::string localizedString(const std::string& key, const std::string& value) const;

    const std::shared_ptr<NSBundle>& bundle() const { return bundle_; }
    void setBundle(std::shared_ptr<NSBundle> bundle) { bundle_ = std::move(bundle); }
    // The main bundle as it was when the manager was created; lookups do not consult it.
    const std::shared_ptr<NSBundle>& appleBundle() const { return appleBundle_; }
    bool tripleLengthEnabled() const { return tripleLengthEnabled_; }
    void setTripleLengthEnabled(bool enabled) { tripleLengthEnabled_ = enabled; }

    LocalizationManager(const LocalizationManager&) = delete;
    LocalizationManager& operator=(const LocalizationManager&) = delete;

private:
    LocalizationManager();
    std::shared_ptr<NSBundle> bundle_;
    std::shared_ptr<NSBundle> appleBundle_;
    bool tripleLengthEnabled_ = false;
};

} // namespace QuillonUtils
