/*
 * Checks where an image view places its picture and which pixels it then draws. The placement test
 * passes sizes and modes straight to the static imageRect, with no view or drawing involved. The
 * other two put a view in a root, render that root offscreen and read single pixels back, using
 * flat colours so that each sample tells picture from background.
 */
#include <gtest/gtest.h>

#include <UIKit/UIImageView.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>
#include <cstring>

namespace {

// Alpha is the top byte, then red, green and blue. The same values are written into the source
// image and compared with pixelAt, so both ends must agree on this layout.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0xFF00FF00;

// `width` x `height` pixels, the left half red and the right half blue.
std::shared_ptr<UIImage> halves(std::size_t width, std::size_t height)
{
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Integer division: at width 400 columns 0 to 199 are red, and an odd width gives its
            // middle column to blue.
            const std::uint32_t v = x < width / 2 ? kRed : kBlue;
            // Copies the value in the machine's own byte order, without needing the byte buffer to
            // be aligned for 32-bit writes.
            std::memcpy(pixels.data() + (y * width + x) * 4, &v, 4);
        }
    }
    // Rows are packed without padding, hence a stride of width * 4.
    return std::make_shared<UIImage>(std::make_shared<CGImage>(width, height, width * 4, std::move(pixels)), 1);
}

} // namespace

TEST(UIImageView, PlacesTheImageByContentMode)
{
    struct Row {
        const char* name;
        UIViewContentMode mode;
        CGSize image;
        CGRect expected;
    };
    const CGRect bounds = CGRectMake(0, 0, 100, 100);
    // Fit scales by the smaller ratio, fill by the larger, and the result is centred. For 200 x
    // 100 the ratios are 0.5 and 1: fit gives 100 x 50 at y = (100 - 50) / 2 = 25, fill gives 200
    // x 100 at x = (100 - 200) / 2 = -50. An empty image has no ratio to divide by and must come
    // out as a zero-sized rect in the centre.
    const Row rows[] = {
        {"fill stretches", UIViewContentMode::scaleToFill, {200, 100}, CGRectMake(0, 0, 100, 100)},
        {"fit: wide image, bands above and below",
         UIViewContentMode::scaleAspectFit,
         {200, 100},
         CGRectMake(0, 25, 100, 50)},
        {"fit: tall image, bands at the sides",
         UIViewContentMode::scaleAspectFit,
         {50, 200},
         CGRectMake(37.5, 0, 25, 100)},
        {"aspect fill: wide image overflows the sides",
         UIViewContentMode::scaleAspectFill,
         {200, 100},
         CGRectMake(-50, 0, 200, 100)},
        {"aspect fill: small image grows", UIViewContentMode::scaleAspectFill, {10, 20}, CGRectMake(0, -50, 100, 200)},
        {"centre keeps the size", UIViewContentMode::center, {40, 20}, CGRectMake(30, 40, 40, 20)},
        {"empty image: nothing", UIViewContentMode::scaleAspectFill, {0, 0}, CGRectMake(50, 50, 0, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UIImageView::imageRect(row.image, bounds, row.mode), row.expected);
    }
}

TEST(UIImageView, DrawsTheImageScaledAndClippedToItsBounds)
{
    struct Row {
        const char* name;
        UIViewContentMode mode;
        bool clips;
        // Points in the root (the view sits at 50, 50, 100 x 100) and the colour drawn there.
        std::vector<std::pair<CGPoint, std::uint32_t>> samples;
    };
    // The view spans 50 to 150, so samples at 45 and 155 lie 5 points outside it. Fitted, the
    // picture covers y 75 to 125, leaving 60 and 140 in the bands. Filled, it covers x 0 to 200,
    // which shows at 45 and 155 only when clipping is off.
    const Row rows[] = {
        {"fill", UIViewContentMode::scaleToFill, true, {{{60, 60}, kRed}, {{140, 140}, kBlue}, {{45, 100}, kGreen}}},
        {"fit leaves bands of the background",
         UIViewContentMode::scaleAspectFit,
         true,
         {{{60, 100}, kRed}, {{140, 100}, kBlue}, {{100, 60}, kGreen}, {{100, 140}, kGreen}}},
        {"aspect fill, clipped: the middle of the image, cut at the edges",
         UIViewContentMode::scaleAspectFill,
         true,
         {{{60, 100}, kRed}, {{140, 100}, kBlue}, {{45, 100}, kGreen}, {{155, 100}, kGreen}}},
        {"aspect fill, not clipped: spills over the sides",
         UIViewContentMode::scaleAspectFill,
         false,
         {{{45, 100}, kRed}, {{155, 100}, kBlue}, {{100, 45}, kGreen}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto root = std::make_shared<UIView>();
        root->setBackgroundColor(UIColor::colorWithRed(0, 1, 0, 1));
        auto view = std::make_shared<UIImageView>(halves(400, 200));
        EXPECT_EQ(view->frame(), CGRectMake(0, 0, 400, 200)) << "sized to its image";
        // Must follow construction, which sized the view to its image.
        view->setFrame(CGRectMake(50, 50, 100, 100));
        view->setContentMode(row.mode);
        view->setClipsToBounds(row.clips);
        root->addSubview(view);
        UIOffscreenRenderer renderer({200, 200}, 2);
        renderer.render(*root);
        const auto image = renderer.image();
        for (const auto& [point, colour] : row.samples) {
            SCOPED_TRACE(testing::Message() << point.x << "," << point.y);
            // The renderer draws two pixels per point, so point (60, 100) is read at pixel (120,
            // 200).
            EXPECT_EQ(image->pixelAt(std::size_t(point.x * 2), std::size_t(point.y * 2)), colour);
        }
    }
}

TEST(UIImageView, WithoutAnImageDrawsOnlyItsBackgroundAndTakesNoTouches)
{
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 20, 20));
    auto view = std::make_shared<UIImageView>();
    view->setFrame(CGRectMake(0, 0, 20, 20));
    view->setBackgroundColor(UIColor::colorWithRed(0, 0, 1, 1));
    root->addSubview(view);
    UIOffscreenRenderer renderer({20, 20}, 1);
    renderer.render(*root);
    EXPECT_EQ(renderer.image()->pixelAt(10, 10), kBlue);
    // The view covers the whole root, so getting the root back means the image view itself was
    // passed over.
    EXPECT_EQ(root->hitTest({10, 10}), root) << "a touch on the picture goes to what holds it";
    EXPECT_EQ(view->intrinsicContentSize().width, UIViewNoIntrinsicMetric);
}
