/*
 * Checks that the global layout direction can be set and read back, and that the interface
 * direction follows the language of the environment.
 */
#include "Foundation/LayoutDirection.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

using vistello::globalLayoutDirection;
using vistello::interfaceIsRightToLeft;
using vistello::LayoutDirectionSetting;
using vistello::setGlobalLayoutDirection;

namespace {

TEST(LayoutDirection, SettingAndInterfaceDirection)
{
    // The setting is global, so it is put back for later tests.
    auto before = globalLayoutDirection();
    setGlobalLayoutDirection(LayoutDirectionSetting::automatic);
    EXPECT_EQ(globalLayoutDirection(), LayoutDirectionSetting::automatic);
    setGlobalLayoutDirection(before);

    struct Case {
        const char* lang;
        bool rightToLeft;
    };
    for (const Case& c : {Case{"ar_EG.UTF-8", true}, Case{"he", true}, Case{"en_US.UTF-8", false}, Case{"C", false}}) {
        SCOPED_TRACE(c.lang);
        // These three normally take precedence over LANG, so a value from the machine would decide
        // in its place.
        ScopedEnvironment language("LANGUAGE", nullptr);
        ScopedEnvironment all("LC_ALL", nullptr);
        ScopedEnvironment messages("LC_MESSAGES", nullptr);
        ScopedEnvironment lang("LANG", c.lang);
        EXPECT_EQ(interfaceIsRightToLeft(), c.rightToLeft);
    }
}

} // namespace
