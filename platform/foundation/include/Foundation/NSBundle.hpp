#pragma once

#include "Foundation/NSObject.hpp"
#include "Foundation/NSURL.hpp"
#include "Foundation/PropertyList.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A bundle: a folder holding "Info.plist" (XML or binary property list) and "Resources/" with
// "<language>.lproj/Localizable.strings", the colour catalogue, fonts and other resources.
//
//   Example.appex/
//     Info.plist
//     Entitlements.plist        dictionary; key "application-groups": array of group identifiers
//     Resources/
//       en.lproj/Localizable.strings
//     receipt/                  store receipt (see appStoreReceiptURL)
//
// Bundles are immutable once made and may be used from any thread.
class NSBundle : public NSObject {
public:
    // The bundle at `path`; null when `path` is not a folder.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

    // The bundle of the running program: the folder that holds its executable, unless an override was
    // set (setMainBundle, or the environment variable NSBUNDLE_MAIN_PATH naming a folder).
    static std::shared_ptr<NSBundle> mainBundle();
    // Tests and development: replaces the main bundle for the rest of the process (null restores the default).
    static void setMainBundle(std::shared_ptr<NSBundle> bundle);

    // The bundle holding the binary (program or shared library) whose code contains `codeAddress`: the
    // folder of that binary; for code of the running program itself, the main bundle. For a class, pass
    // the address of one of its functions (bundleForClass:). Null for an address outside any binary.
    static std::shared_ptr<NSBundle> bundleForCodeAddress(const void* codeAddress);

    const std::string& bundlePath() const { return path_; }
    std::string resourcePath() const; // <bundle>/Resources
    std::shared_ptr<NSURL> bundleURL() const;

    // Info.plist as a dictionary; none when the bundle has none (or it is not a dictionary).
    const std::optional<NSDictionary>& infoDictionary() const { return info_; }
    // Entitlements.plist as a dictionary; none when absent.
    const std::optional<NSDictionary>& entitlements() const { return entitlements_; }

    // The store receipt's location: <bundle>/receipt/<name>, where <name> is the one file in that folder
    // ("receipt" for a store build, "sandboxReceipt" for a test-distribution build); none without such a
    // file, and none when the folder holds more than one file (which build it is would be a guess).
    std::shared_ptr<NSURL> appStoreReceiptURL() const;

    // The table entry for `key` in Resources/<language>.lproj/<table or "Localizable">.strings, trying the
    // current languages in order (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; "de_DE.UTF-8" tries "de_DE" then
    // "de") and then the development language (Info.plist "CFBundleDevelopmentRegion", else "en"); else
    // `value` when it is not empty; else `key`. Each table file is parsed once per bundle; a malformed
    // table counts as missing.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::optional<std::string>& table = std::nullopt) const;
    // The languages tried by lookups, most preferred first.
    std::vector<std::string> preferredLocalizations() const;

    // <bundle>/Resources/<name>[.<extension>] when it exists; else none.
    std::shared_ptr<NSURL> URLForResource(const std::string& name, const std::string& extension = {}) const;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "NSBundle"; }

    explicit NSBundle(std::string path); // use bundleWithPath

private:
    struct Tables;
    std::string path_;
    std::optional<NSDictionary> info_;
    std::optional<NSDictionary> entitlements_;
    std::shared_ptr<Tables> tables_;
};
