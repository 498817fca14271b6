/*
 * Builds throwaway bundle folders on disk and checks what SBundle reads from them: the environment
 * from the receipt's file name and the info dictionary from Info.plist. A copied SBundle must give
 * the same answers as its source. The second test takes the environment values to their raw
 * strings and back, and ties their hash to those strings.
 */
#include "PlistFile.hpp"
#include "SBundle/SBundle.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>

using vistello::Hasher;
using vistello::PropertyList;

namespace {

using Environment = SBundle::Environment;

TEST(SBundle, EnvironmentAndInfoFromRealBundleFolders)
{
    struct Case {
        const char* name;
        std::optional<std::string> receipt;
        Environment expected;
    };
    // One exact file name means testFlight; another letter case, a longer name or no receipt at
    // all falls back to appStore.
    const Case cases[] = {
        {"test distribution receipt", "sandboxReceipt", Environment::testFlight},
        {"store receipt", "receipt", Environment::appStore},
        {"other letter case", "SandboxReceipt", Environment::appStore},
        {"further characters", "sandboxReceipt2", Environment::appStore},
        {"no receipt", std::nullopt, Environment::appStore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so a receipt written for one case can't decide the next.
        TemporaryFolder folder;
        if (c.receipt) {
            folder.write("receipt/" + *c.receipt, "r");
        }
        SBundle bundle(NSBundle::bundleWithPath(folder.path().string()));
        EXPECT_EQ(bundle.environment(), c.expected);
        EXPECT_TRUE(bundle.infoDictionary().empty());
    }

    TemporaryFolder folder;
    writePlist(folder, "Info.plist", NSDictionary{{"ApplicationGroups", PropertyList::Array{"group.a"}}});
    auto ns = NSBundle::bundleWithPath(folder.path().string());
    SBundle bundle(ns);
    SBundle copy = bundle; // NOLINT(performance-unnecessary-copy-initialization): copying is what is tested
    EXPECT_EQ(copy.appleBundle(), ns);
    EXPECT_EQ(copy.infoDictionary().at("ApplicationGroups"), PropertyList(PropertyList::Array{"group.a"}));
}

TEST(SBundle, EnvironmentRawValues)
{
    for (auto e : {Environment::debug, Environment::testFlight, Environment::appStore}) {
        SCOPED_TRACE(std::string(SBundle::rawValue(e)));
        EXPECT_EQ(SBundle::environmentFromRawValue(SBundle::rawValue(e)), e);
        // The hash of a value must equal the hash of its raw string fed through Hasher.
        Hasher h;
        h.combine(SBundle::rawValue(e));
        EXPECT_EQ(std::hash<Environment>{}(e), h.finalize());
    }
    EXPECT_EQ(SBundle::rawValue(Environment::testFlight), "testFlight");
    // Lookup is exact: a difference in case alone, as in "testflight", gives no value.
    for (const char* text : {"TestFlight", "testflight", "", "release"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SBundle::environmentFromRawValue(text));
    }
}

} // namespace
