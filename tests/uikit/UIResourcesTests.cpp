/*
 * Looks up colours and fonts in the share bundle's resource folder and checks the values they
 * carry. Colours are read by name from a given folder, while fonts must first be registered from
 * the folder and are then found by PostScript name. A failed lookup gives null, not a substitute.
 */
#include <gtest/gtest.h>

#include <UIKit/UIColor.hpp>
#include <UIKit/UIFont.hpp>
#include <cmath>

namespace {
// Adjacent string literals join, so the macro must expand to a literal.
const std::string resources = VISTELLO_SHARE_BUNDLE "/Resources";
}

TEST(UIColor, NamedColoursComeFromTheBundleCatalogue)
{
    for (const char* name : {"Dark", "White", "Light Gray", "Disabled Gray", "Middle Gray"}) {
        SCOPED_TRACE(name);
        auto colour = UIColor::colorNamedInFolder(name, resources);
        ASSERT_TRUE(colour);
        double alpha = 0;
        // Channels the caller doesn't need may be passed as null.
        EXPECT_TRUE(colour->getRed(nullptr, nullptr, nullptr, &alpha));
        EXPECT_EQ(alpha, 1);
    }
    auto white = UIColor::colorNamedInFolder("White", resources);
    EXPECT_EQ(white->cgColor(), (CGColor{1, 1, 1, 1}));
    EXPECT_EQ(UIColor::colorNamedInFolder("Purple", resources), nullptr);
    EXPECT_EQ(UIColor::colorNamedInFolder("White", "/nonexistent"), nullptr);
}

TEST(UIColor, AlphaComponentReplacesOnlyAlpha)
{
    auto colour = UIColor::colorWithRed(0.2, 0.4, 0.6, 0.5)->colorWithAlphaComponent(0.35);
    EXPECT_EQ(colour->cgColor(), (CGColor{0.2, 0.4, 0.6, 0.35}));
    // Equal colours must also hash alike, or hashed containers would miss them.
    EXPECT_TRUE(colour->isEqual(UIColor::colorWithRed(0.2, 0.4, 0.6, 0.35).get()));
    EXPECT_EQ(colour->hash(), UIColor::colorWithRed(0.2, 0.4, 0.6, 0.35)->hash());
    // Out-of-range components are clamped rather than carried along.
    EXPECT_EQ(UIColor::colorWithRed(2, -1, std::nan(""), 1)->cgColor(), (CGColor{1, 0, 0, 1}));
}

TEST(UIFont, RegisteredFacesAreFoundByPostScriptNameOnly)
{
    UIFont::registerFontsInFolder(resources);
    for (const char* name : {"EuclidCircularB-Regular", "EuclidCircularB-Medium", "EuclidCircularB-Semibold"}) {
        SCOPED_TRACE(name);
        auto font = UIFont::fontWithName(name, 20);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->fontName(), name);
        // Line height comes from the face's metrics: more than the size, less than twice it.
        EXPECT_GT(font->lineHeight(), 20);
        EXPECT_LT(font->lineHeight(), 40);
        // Metrics scale with the size: half of 20 points gives half the line height.
        EXPECT_NEAR(font->fontWithSize(10)->lineHeight(), font->lineHeight() / 2, 0.01);
    }
    EXPECT_EQ(UIFont::fontWithName("Inter-Regular", 20), nullptr);
    // A known name isn't enough: size 0 yields no font.
    EXPECT_EQ(UIFont::fontWithName("EuclidCircularB-Regular", 0), nullptr);
    EXPECT_EQ(UIFont::registerFontsInFolder(resources), 0); // once per folder
}
