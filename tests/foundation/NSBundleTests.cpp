/*
 * Builds small bundle folders on disk, opens them with NSBundle and checks what comes back:
 * property lists, the receipt URL, localised strings and the main bundle. The strings tests share
 * a fixture whose single bundle holds tables for several languages, and they pin the locale
 * variables before each lookup because those decide the table. The main bundle is state of the
 * whole process, so the test that replaces it puts the old one back, and the test that names it
 * through the environment does its lookup in a child process.
 */
#include "Foundation/NSBundle.hpp"
#include "PlistFile.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using vistello::PropertyList;

namespace {

// An array rather than a pointer, so that sizeof knows the full length: the data contains zero
// bytes, and a view made from the bare pointer would end at the first of them. sizeof also counts
// the terminator that the literal adds, which is why the reader below takes sizeof kBinaryInfo -
// 1.
constexpr char kBinaryInfo[] =
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x05\x5f\x10\x11\x41\x70\x70\x6c\x69\x63\x61\x74\x69\x6f\x6e"
    "\x47\x72\x6f\x75\x70\x73\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72"
    "\xa1\x04\x57\x67\x72\x6f\x75\x70\x2e\x61\x5b\x62\x69\x6e\x2e\x65\x78\x61\x6d\x70\x6c\x65\x08\x0d\x21\x36\x38"
    "\x40\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x4c";

TEST(NSBundle, ReadsInfoAndEntitlementsInXMLAndBinaryForm)
{
    TemporaryFolder xml;
    writePlist(xml, "Info.plist", NSDictionary{{"CFBundleIdentifier", "xml.example"}});
    writePlist(xml, "Entitlements.plist", NSDictionary{{"application-groups", PropertyList::Array{"group.one"}}});
    auto bundle = NSBundle::bundleWithPath(xml.path().string());
    ASSERT_TRUE(bundle);
    ASSERT_TRUE(bundle->infoDictionary());
    EXPECT_EQ(*bundle->infoDictionary()->at("CFBundleIdentifier").string(), "xml.example");
    ASSERT_TRUE(bundle->entitlements());
    EXPECT_EQ(bundle->entitlements()->at("application-groups"), PropertyList(PropertyList::Array{"group.one"}));

    TemporaryFolder binary;
    binary.write("Info.plist", std::string_view(kBinaryInfo, sizeof kBinaryInfo - 1));
    auto other = NSBundle::bundleWithPath(binary.path().string());
    ASSERT_TRUE(other && other->infoDictionary());
    EXPECT_EQ(*other->infoDictionary()->at("CFBundleIdentifier").string(), "bin.example");
    // This folder got no Entitlements.plist, so the accessor must give nothing rather than an
    // empty dictionary; callers can tell the two apart.
    EXPECT_FALSE(other->entitlements());

    TemporaryFolder empty;
    // A folder without property lists still opens as a bundle. What fails to open is a path that
    // does not exist or one that names a plain file.
    auto bare = NSBundle::bundleWithPath(empty.path().string());
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->infoDictionary());
    EXPECT_FALSE(NSBundle::bundleWithPath(empty / "missing"));
    EXPECT_FALSE(NSBundle::bundleWithPath(empty.write("file", "x")));
    // The appended "/." spells the same folder differently, so equality has to survive two
    // spellings of one path.
    EXPECT_TRUE(bare->isEqual(NSBundle::bundleWithPath(empty.path().string() + "/.").get()));
}

// The receipt's name is not fixed: whichever file stands alone in the folder supplies the URL.
// With "receipt" and "sandboxReceipt" side by side the choice would be ambiguous, so the answer is
// null, just as for no file at all.
TEST(NSBundle, ReceiptURLIsTheOneFileInTheReceiptFolder)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        // Empty means that a null URL is expected; otherwise this is the file name the URL must
        // end in.
        std::optional<std::string> last;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"store", {"receipt"}, "receipt"},
        {"test distribution", {"sandboxReceipt"}, "sandboxReceipt"},
        {"two files", {"receipt", "sandboxReceipt"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        for (const auto& file : c.files) {
            folder.write("receipt/" + file, "r");
        }
        auto url = NSBundle::bundleWithPath(folder.path().string())->appStoreReceiptURL();
        // This ties url and c.last together and leaves the test on a mismatch, so the dereferences
        // of c.last below happen only when it has a value.
        ASSERT_EQ(url != nullptr, c.last.has_value());
        if (url) {
            EXPECT_EQ(url->lastPathComponent(), *c.last);
            EXPECT_EQ(url->path(), folder / ("receipt/" + *c.last));
        }
    }
}

class NSBundleStrings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The development region names the table that lookups fall back to when the user's
        // language has no table or lacks the key.
        writePlist(folder, "Info.plist", NSDictionary{{"CFBundleDevelopmentRegion", "en"}});
        folder.write("Resources/en.lproj/Localizable.strings",
                     "/* Shown on the card */\n"
                     "\"greeting\" = \"Hello\";\n"
                     "// line comment\n"
                     "\"escaped\" = \"a \\\"quoted\\\" word\\n\\u00e9\\\\\";\n"
                     "\"only_en\"=\"English only\";\n"
                     "bare_key = \"bare\";\n"
                     "\"empty\" = \"\";\n");
        // The tables other than English hold just "greeting". Looking up "only_en" under those
        // languages therefore shows whether the fallback works key by key.
        folder.write("Resources/de.lproj/Localizable.strings", "\"greeting\" = \"Hallo\";\n");
        folder.write("Resources/de_AT.lproj/Localizable.strings", "\"greeting\" = \"Servus\";\n");
        folder.write("Resources/pt-BR.lproj/Localizable.strings", "\"greeting\" = \"Olá\";\n");
        folder.write("Resources/zh-Hans.lproj/Localizable.strings", "\"greeting\" = \"你好\";\n");
        folder.write("Resources/fr.lproj/Localizable.strings", "\"greeting\" = \"Bonjour\"\n"); // no ";"
        folder.write("Resources/en.lproj/Other.strings", "\"greeting\" = \"Other table\";");
        bundle = NSBundle::bundleWithPath(folder.path().string());
    }

    // Declared before the bundle, so it is destroyed after it and the files outlast the bundle
    // that reads them.
    TemporaryFolder folder;
    std::shared_ptr<NSBundle> bundle;
};

TEST_F(NSBundleStrings, EntryElseValueElseKey)
{
    // All four variables are pinned, because a value set in the shell that runs the tests could
    // otherwise choose another table.
    ScopedEnvironment language("LANGUAGE", nullptr);
    ScopedEnvironment all("LC_ALL", nullptr);
    ScopedEnvironment messages("LC_MESSAGES", nullptr);
    ScopedEnvironment lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(bundle->localizedStringForKey("greeting", "ignored"), "Hello");
    EXPECT_EQ(bundle->localizedStringForKey("escaped", ""), "a \"quoted\" word\n\xC3\xA9\\");
    EXPECT_EQ(bundle->localizedStringForKey("bare_key", ""), "bare");
    // An entry that exists but is empty counts as found: the result is the empty string and not
    // the fallback "value". The two lookups after it show the order for a missing key, first the
    // given value and then, if that is empty, the key itself.
    EXPECT_EQ(bundle->localizedStringForKey("empty", "value"), "");
    EXPECT_EQ(bundle->localizedStringForKey("missing", "value"), "value");
    EXPECT_EQ(bundle->localizedStringForKey("missing", ""), "missing");
    EXPECT_EQ(bundle->localizedStringForKey("greeting", "", "Other"), "Other table");
    // Followed as a relative path, this table name would reach en.lproj/Other.strings, which does
    // have a "greeting". Getting the key back shows that a table name cannot step out of its
    // language folder.
    EXPECT_EQ(bundle->localizedStringForKey("greeting", "", "../en.lproj/Other"), "greeting");
}

TEST_F(NSBundleStrings, LanguageComesFromTheLocaleVariables)
{
    struct Case {
        const char* name;
        const char* language;
        const char* lcAll;
        const char* lang;
        const char* greeting;
        const char* onlyEn;
    };
    // For de_AT the table de_AT.lproj wins, while de_DE has no table of its own and drops its
    // region to reach de.lproj. In "xx:de" nothing exists for xx, so the next entry of the list
    // decides. The French file lacks a semicolon and is discarded as a whole, which leads to the
    // English "Hello" and not to a partly read table.
    const Case cases[] = {
        {"region table first", nullptr, nullptr, "de_AT.UTF-8", "Servus", "English only"},
        {"bare language after region", nullptr, nullptr, "de_DE.UTF-8", "Hallo", "English only"},
        {"locale region finds a language-tag table", nullptr, nullptr, "pt_BR.UTF-8", "Olá", "English only"},
        {"mainland Chinese finds Simplified", nullptr, nullptr, "zh_CN.UTF-8", "你好", "English only"},
        {"LC_ALL over LANG", nullptr, "de_DE.UTF-8", "en_US.UTF-8", "Hallo", "English only"},
        {"LANGUAGE list first", "xx:de", nullptr, "en_US.UTF-8", "Hallo", "English only"},
        {"unknown language: development", nullptr, nullptr, "ja_JP.UTF-8", "Hello", "English only"},
        {"C locale: development", nullptr, nullptr, "C", "Hello", "English only"},
        {"malformed table counts as missing", nullptr, nullptr, "fr_FR.UTF-8", "Hello", "English only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment language("LANGUAGE", c.language);
        ScopedEnvironment all("LC_ALL", c.lcAll);
        ScopedEnvironment messages("LC_MESSAGES", nullptr);
        ScopedEnvironment lang("LANG", c.lang);
        // SetUp made the bundle before these variables were set, and the same object serves every
        // row, so the language has to follow the environment as it is at the time of the lookup.
        EXPECT_EQ(bundle->localizedStringForKey("greeting", ""), c.greeting);
        EXPECT_EQ(bundle->localizedStringForKey("only_en", ""), c.onlyEn);
    }
}

TEST(NSBundle, MainBundleIsTheExecutablesFolderUnlessOverridden)
{
    // The link is resolved to the real path of the running test program, whose parent folder the
    // main bundle must report.
    auto exe = std::filesystem::canonical("/proc/self/exe");
    auto main = NSBundle::mainBundle();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bundlePath(), exe.parent_path().string());

    // Code of the program itself belongs to the main bundle; a shared library's code to its folder.
    auto own = NSBundle::bundleForCodeAddress(reinterpret_cast<const void*>(&writePlist));
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isEqual(main.get()));
    auto libc = NSBundle::bundleForCodeAddress(reinterpret_cast<const void*>(&std::strlen));
    ASSERT_TRUE(libc);
    EXPECT_FALSE(libc->isEqual(main.get()));
    // libc.so.6 is the file name of the C library on glibc systems. Finding it in the reported
    // folder shows that the address of strlen was traced to the library that contains it.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(libc->bundlePath()) / "libc.so.6"));

    TemporaryFolder folder;
    auto replacement = NSBundle::bundleWithPath(folder.path().string());
    // The override also applies to lookups by code address: the program's own code now belongs to
    // the replacement, not to the executable's folder.
    NSBundle::setMainBundle(replacement);
    EXPECT_EQ(NSBundle::mainBundle(), replacement);
    EXPECT_EQ(NSBundle::bundleForCodeAddress(reinterpret_cast<const void*>(&writePlist)), replacement);
    // Null drops the override. The pointer comparison that follows demands the very object seen at
    // the start, and later tests in this process depend on the reset.
    NSBundle::setMainBundle(nullptr);
    EXPECT_EQ(NSBundle::mainBundle(), main);
}

TEST(NSBundleDeathTest, EnvironmentNamesTheMainBundle)
{
    // In this style googletest starts the test binary afresh for the child, so a main bundle
    // already worked out by an earlier test in this process cannot influence the answer.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryFolder folder;
    ScopedEnvironment env("NSBUNDLE_MAIN_PATH", folder.path().c_str());
    // The child reports through its exit status: 0 when the bundle path equals the folder named in
    // the variable, 1 when it does not.
    EXPECT_EXIT(std::exit(NSBundle::mainBundle()->bundlePath() == folder.path().string() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
