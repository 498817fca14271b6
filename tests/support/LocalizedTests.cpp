/*
 * Checks localized lookup against two temporary bundles, one installed as the main bundle and one
 * handed to the shared manager as an override. The fixture fixes the language variables and resets
 * the manager afterwards, because its state is shared by the whole process. A separate death test
 * checks that creating the manager, and not merely fetching it again, switches the layout
 * direction to automatic.
 */
#include "Foundation/LayoutDirection.hpp"
#include "PlistFile.hpp"
#include "QuillonUtils/Localized.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using vistello::globalLayoutDirection;
using vistello::LayoutDirectionSetting;
using vistello::setGlobalLayoutDirection;

namespace {

using QuillonUtils::LocalizationManager;
using QuillonUtils::Localize;
using QuillonUtils::Localized;

enum class Key { confirm };
// Gives the table key for the enum value. It sits in the enum's own namespace, where
// argument-dependent lookup can find it.
std::string rawValue(Key)
{
    return "share_extension_confirm_button";
}

class LocalizedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Neither table has the confirm key, which the fallback checks rely on; "blank" is present
        // with an empty text.
        mainFolder.write("Resources/en.lproj/Localizable.strings",
                         "\"share_extension_success_title\" = \"Done\";\n\"blank\" = \"\";\n");
        overrideFolder.write("Resources/en.lproj/Localizable.strings",
                             "\"share_extension_success_title\" = \"Over\";\n");
        NSBundle::setMainBundle(NSBundle::bundleWithPath(mainFolder.path().string()));
    }
    void TearDown() override
    {
        auto manager = LocalizationManager::shared();
        manager->setBundle(nullptr);
        manager->setTripleLengthEnabled(false);
        NSBundle::setMainBundle(nullptr);
    }

    // LANGUAGE and LC_ALL would take precedence over LANG, so they are given no value. As members,
    // these and the folders exist before SetUp and outlast TearDown.
    ScopedEnvironment language{"LANGUAGE", nullptr};
    ScopedEnvironment all{"LC_ALL", nullptr};
    ScopedEnvironment lang{"LANG", "en_US.UTF-8"};
    TemporaryFolder mainFolder;
    TemporaryFolder overrideFolder;
};

TEST_F(LocalizedTest, MainBundleTableOverrideAndTripleLength)
{
    EXPECT_EQ(Localized("share_extension_success_title", "ignored"), "Done");
    // Without an override the second argument is only a comment, so a missing key comes back as
    // the key itself.
    EXPECT_EQ(Localized("share_extension_confirm_button", "Close"), "share_extension_confirm_button");
    EXPECT_EQ(Localize(Key::confirm, "Close"), Localized("share_extension_confirm_button", "Close"));

    auto manager = LocalizationManager::shared();
    EXPECT_EQ(manager, LocalizationManager::shared());
    manager->setBundle(NSBundle::bundleWithPath(overrideFolder.path().string()));
    EXPECT_EQ(Localized("share_extension_success_title", "x"), "Over");
    // With an override bundle set, the same missing key gives the second argument instead.
    EXPECT_EQ(Localized("share_extension_confirm_button", "Close"), "Close");

    manager->setBundle(nullptr);
    manager->setTripleLengthEnabled(true);
    EXPECT_EQ(Localized("share_extension_success_title", ""), "DoneDoneDone");
    // An entry found with empty text stays empty when tripled, and must not be taken for a missing
    // key.
    EXPECT_EQ(Localized("blank", "x"), "");
}

// Runs in a fresh process so the shared manager is created by this test.
TEST(LocalizedDeathTest, LayoutDirectionTurnsAutomaticOnceTheManagerExists)
{
    // This style starts the test binary again for the child; a plain fork would inherit a manager
    // that an earlier test had created.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The three observations are folded into the exit status, since that is what the parent
    // process checks. Setting leftToRight again before the second shared() call shows that
    // fetching an existing manager leaves the direction alone.
    EXPECT_EXIT(
        {
            bool before = globalLayoutDirection() == LayoutDirectionSetting::leftToRight;
            (void)Localized("k", "v");
            bool after = globalLayoutDirection() == LayoutDirectionSetting::automatic;
            setGlobalLayoutDirection(LayoutDirectionSetting::leftToRight);
            (void)LocalizationManager::shared();
            bool untouched = globalLayoutDirection() == LayoutDirectionSetting::leftToRight;
            std::exit(before && after && untouched ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
