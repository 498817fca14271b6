/*
 * Checks the text attributes behind the card's title, body and button, how two appearances
 * combine, and how fonts, colours and the bundle are looked up. Line distances are verified by
 * adding the font's own line height back to the stored spacing. Resource lookups that fail are
 * expected to end the process, so those run as death tests.
 */
#include "CardTestBundle.hpp"

#include <gtest/gtest.h>

#include <TextAppearance.hpp>
#include <VistelloShareResources.hpp>
#include <thread>

using VistelloShare::TextAppearance;
using VistelloShare::VistelloShareResources;

class TextAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override { useExtensionBundle(); }
};

TEST_F(TextAppearanceTest, LineSpacingIsTheLineDistanceLessTheFontsLineHeight)
{
    // 19.8 - 18.9 = 0.9. In the next case the font is taller than the distance, and the result
    // stays negative instead of being clamped to zero.
    EXPECT_NEAR(TextAppearance::lineSpacing(19.8, 18.9), 0.9, 1e-12);
    EXPECT_NEAR(TextAppearance::lineSpacing(22, 24.2), -2.2, 1e-12);

    const auto title = TextAppearance::titleTextAppearance().attributes;
    // Stops the test here if either is unset, because both are dereferenced below.
    ASSERT_TRUE(title.font && title.lineSpacing);
    EXPECT_EQ(title.font->fontName(), "EuclidCircularB-Semibold");
    EXPECT_EQ(title.font->pointSize(), 20);
    EXPECT_EQ(*title.lineSpacing + title.font->lineHeight(), 22);
    EXPECT_EQ(title.lineBreakMode, NSLineBreakMode::byTruncatingTail);
    EXPECT_FALSE(title.kern);

    const auto body = TextAppearance::bodyTextAppearance().attributes;
    ASSERT_TRUE(body.font && body.lineSpacing);
    EXPECT_EQ(body.font->fontName(), "EuclidCircularB-Regular");
    EXPECT_EQ(body.font->pointSize(), 15);
    EXPECT_NEAR(*body.lineSpacing + body.font->lineHeight(), 19.8, 1e-12);
    EXPECT_EQ(body.kern, -0.4);

    const auto button = TextAppearance::buttonTextAppearance().attributes;
    ASSERT_TRUE(button.font);
    EXPECT_EQ(button.font->fontName(), "EuclidCircularB-Medium");
    EXPECT_EQ(button.font->pointSize(), 17);
    EXPECT_FALSE(button.lineSpacing);
    EXPECT_EQ(button.lineBreakMode, NSLineBreakMode::byTruncatingTail);
}

// Only the second sets alignment to center, replacing left; it leaves kern unset, so the first's 1
// survives.
TEST_F(TextAppearanceTest, AddingLetsTheSecondsAttributesWinAndKeepsTheRest)
{
    TextAppearance first;
    first.attributes.kern = 1;
    first.attributes.alignment = NSTextAlignment::left;
    TextAppearance second;
    second.attributes.alignment = NSTextAlignment::center;
    const auto sum = (first + second).attributes;
    EXPECT_EQ(sum.kern, 1);
    EXPECT_EQ(sum.alignment, NSTextAlignment::center);

    auto rendered = (first + second).render("Hi");
    EXPECT_EQ(rendered->string(), "Hi");
    // Even with a kern of 1, no extra space follows the final character.
    EXPECT_FALSE(rendered->kernsLastCharacter());
}

TEST(VistelloShareResourcesDeathTest, AMissingColourOrFontStopsNamingItAndTheBundle)
{
    useExtensionBundle();
    // The statement runs in a child process, and the pattern is matched against its error output,
    // so this process carries on to the font case.
    EXPECT_DEATH(VistelloShareResources::color("Purple"), "Missing colour \"Purple\".*VistelloShare.appex");
    EXPECT_DEATH(VistelloShareResources::font("EuclidCircularB-Bold", 12),
                 "Missing font \"EuclidCircularB-Bold\".*VistelloShare.appex");
}

TEST(VistelloShareResources, BundleIsFoundOnceFromAnyThread)
{
    // Each thread writes its own element and both are joined before the reads, so the test needs
    // no lock.
    std::shared_ptr<NSBundle> fromThreads[2];
    std::thread a([&] { fromThreads[0] = VistelloShareResources::bundle(); });
    std::thread b([&] { fromThreads[1] = VistelloShareResources::bundle(); });
    a.join();
    b.join();
    // Checked first because two null pointers would also compare equal.
    ASSERT_TRUE(fromThreads[0]);
    EXPECT_EQ(fromThreads[0], fromThreads[1]);
    EXPECT_EQ(VistelloShareResources::bundle(), fromThreads[0]);
}
