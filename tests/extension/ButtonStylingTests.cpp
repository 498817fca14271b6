/*
 * Checks setBackgroundColor and setTitle by reading back what a UIButton holds for its normal,
 * highlighted and disabled states. Backgrounds are read from a pixel of the stored image, titles
 * from the colour of the attributed string. The expected rule is that a colour's own alpha is
 * multiplied by 0.7 when highlighted and by 0.4 when disabled.
 */
#include "CardTestBundle.hpp"

#include <gtest/gtest.h>

#include <ButtonStyling.hpp>
#include <optional>

using namespace VistelloShare;

namespace {

// The alpha of a solid-colour background image, from its one (premultiplied) pixel.
double imageAlpha(const std::shared_ptr<UIImage>& image)
{
    // The shift leaves the bits above the lower 24, which hold alpha: a value of 128 there gives
    // 128 / 255, about 0.502.
    return (image->cgImage()->pixelAt(0, 0) >> 24) / 255.0;
}

// Needs a title with a foreground colour for `state`, since neither pointer is checked.
double titleAlpha(const UIButton& button, UIControlState state)
{
    auto title = button.attributedTitleForState(state);
    // Lies outside the range of an alpha, so a getRed that writes nothing shows up as a mismatch.
    double alpha = -1;
    title->attributes().foregroundColor->getRed(nullptr, nullptr, nullptr, &alpha);
    return alpha;
}

} // namespace

TEST(ButtonStyling, HighlightedAndDisabledMultiplyTheColoursAlpha)
{
    struct Case {
        const char* name;
        double alpha;
    };
    // The half transparent case tells multiplying from overwriting: highlighted must give 0.5 *
    // 0.7 = 0.35, not 0.7.
    for (const Case& c : {Case{"opaque", 1.0}, Case{"half transparent", 0.5}}) {
        SCOPED_TRACE(c.name);
        auto colour = UIColor::colorWithRed(0.2, 0.4, 0.6, c.alpha);
        UIButton button;
        setBackgroundColor(button, colour, std::nullopt);
        // A pixel keeps alpha in steps of 1/255, so a result may be off by up to one step: 0.35 *
        // 255 is 89.25, and 89 / 255 is about 0.349. Titles below keep the colour itself and are
        // compared as doubles.
        EXPECT_NEAR(imageAlpha(button.backgroundImageForState(UIControlStateValue::normal)), c.alpha, 1.0 / 255);
        EXPECT_NEAR(imageAlpha(button.backgroundImageForState(UIControlStateValue::highlighted)), c.alpha * 0.7,
                    1.0 / 255);
        EXPECT_NEAR(imageAlpha(button.backgroundImageForState(UIControlStateValue::disabled)), c.alpha * 0.4,
                    1.0 / 255);
        EXPECT_EQ(button.backgroundImageForState(UIControlStateValue::normal)->size(), (CGSize{1, 1}));

        TextAppearance appearance;
        appearance.attributes.foregroundColor = colour;
        setTitle(button, "Close", appearance);
        EXPECT_DOUBLE_EQ(titleAlpha(button, UIControlStateValue::normal), c.alpha);
        EXPECT_DOUBLE_EQ(titleAlpha(button, UIControlStateValue::highlighted), c.alpha * 0.7);
        EXPECT_DOUBLE_EQ(titleAlpha(button, UIControlStateValue::disabled), c.alpha * 0.4);
    }
}

TEST(ButtonStyling, ClearingTouchesOnlyTheGivenStateOrAllThree)
{
    auto colour = UIColor::colorWithRed(1, 1, 1, 1);
    UIButton button;
    setBackgroundColor(button, colour, std::nullopt);
    // A null colour clears the background. With a state it clears that one; with nullopt, as
    // further down, it clears all three.
    setBackgroundColor(button, nullptr, UIControlStateValue::highlighted);
    EXPECT_TRUE(button.backgroundImageForState(UIControlStateValue::normal));
    EXPECT_FALSE(button.backgroundImageForState(UIControlStateValue::highlighted));
    EXPECT_TRUE(button.backgroundImageForState(UIControlStateValue::disabled));
    setBackgroundColor(button, nullptr, std::nullopt);
    for (auto state : {UIControlStateValue::normal, UIControlStateValue::highlighted, UIControlStateValue::disabled}) {
        EXPECT_FALSE(button.backgroundImageForState(state));
    }

    setTitle(button, "Close", TextAppearance{});
    auto normal = button.attributedTitleForState(UIControlStateValue::normal);
    ASSERT_TRUE(normal);
    // Without a foreground colour all three states show the same title.
    EXPECT_TRUE(normal->isEqual(button.attributedTitleForState(UIControlStateValue::highlighted).get()));
    EXPECT_TRUE(normal->isEqual(button.attributedTitleForState(UIControlStateValue::disabled).get()));
    // A missing title removes the attributed title from all three states.
    setTitle(button, std::nullopt, TextAppearance{});
    for (auto state : {UIControlStateValue::normal, UIControlStateValue::highlighted, UIControlStateValue::disabled}) {
        EXPECT_FALSE(button.attributedTitleForState(state));
    }
}
