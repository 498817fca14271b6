#pragma once

#include "Foundation/NSObject.hpp"

#include <memory>
#include <string>

// Sorts by one key. The photo library understands the key "localizedTitle" (collections) and
// "creationDate" (assets); text keys compare in the user's locale (collation of LC_COLLATE / LANG).
class NSSortDescriptor final : public NSObject {
public:
    NSSortDescriptor(std::string key, bool ascending) : key_(std::move(key)), ascending_(ascending) {}
    static std::shared_ptr<NSSortDescriptor> sortDescriptorWithKey(std::string key, bool ascending)
    {
        return std::make_shared<NSSortDescriptor>(std::move(key), ascending);
    }

    const std::string& key() const { return key_; }
    bool ascending() const { return ascending_; }

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "NSSortDescriptor"; }

private:
    std::string key_;
    bool ascending_;
};
