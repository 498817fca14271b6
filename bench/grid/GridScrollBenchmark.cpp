// One frame of a scrolling thumbnail grid: a scroll step of a third of a screen (20 screens a second at
// 60 frames), the cells that came into view filled, then the whole grid drawn offscreen at 1280x800
// points. Over a million items and over a hundred: the grid's cost must not grow with the items.
#include <benchmark/benchmark.h>

#include <UIKit/UICollectionView.hpp>
#include <UIKit/UICollectionViewFlowLayout.hpp>
#include <UIKit/UIImageView.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>
#include <cstring>

namespace {

constexpr CGSize kScreen{1280, 800};

struct Thumbnail : UICollectionViewCell {
    std::shared_ptr<UIImageView> imageView = std::make_shared<UIImageView>();
    Thumbnail()
    {
        imageView->setContentMode(UIViewContentMode::scaleAspectFill);
        imageView->setClipsToBounds(true);
    }
    void layoutSubviews() override
    {
        UICollectionViewCell::layoutSubviews();
        if (imageView->superview() != contentView()) {
            contentView()->addSubview(imageView);
        }
        imageView->setFrame(contentView()->bounds());
    }
};

// A 256 x 192 thumbnail, as a grid shows, in a few distinct colours.
std::shared_ptr<UIImage> thumbnail(std::uint32_t colour)
{
    constexpr std::size_t kWidth = 256;
    constexpr std::size_t kHeight = 192;
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
    for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
        const std::uint32_t v = colour ^ static_cast<std::uint32_t>(i % kWidth);
        std::memcpy(pixels.data() + i * 4, &v, 4);
    }
    return std::make_shared<UIImage>(std::make_shared<CGImage>(kWidth, kHeight, kWidth * 4, std::move(pixels)), 1);
}

struct Source : UICollectionViewDataSource {
    std::int64_t count;
    std::vector<std::shared_ptr<UIImage>> images{thumbnail(0xFF3060A0), thumbnail(0xFFA06030), thumbnail(0xFF30A060)};
    explicit Source(std::int64_t n) : count(n) {}
    std::int64_t collectionViewNumberOfItemsInSection(UICollectionView&, std::int64_t) override { return count; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& view,
                                                                               const NSIndexPath& path) override
    {
        auto cell = std::static_pointer_cast<Thumbnail>(view.dequeueReusableCellWithReuseIdentifier("thumb", path));
        cell->imageView->setImage(images[static_cast<std::size_t>(path.item) % images.size()]);
        return cell;
    }
};

void gridScrollFrame(benchmark::State& state)
{
    auto layout = std::make_shared<UICollectionViewFlowLayout>();
    layout->setItemSize({124, 124});
    layout->setMinimumInteritemSpacing(4);
    layout->setMinimumLineSpacing(4);
    auto grid = std::make_shared<UICollectionView>(CGRect{{0, 0}, kScreen}, layout);
    grid->registerClassForCellWithReuseIdentifier<Thumbnail>("thumb");
    auto source = std::make_shared<Source>(state.range(0));
    grid->setDataSource(source);
    UIOffscreenRenderer renderer(kScreen, 1);
    renderer.render(*grid);
    const double step = kScreen.height / 3;
    for (auto _ : state) {
        const double end = grid->contentSize().height - kScreen.height;
        double y = grid->contentOffset().y + step;
        if (y > end) {
            y = 0;
        }
        grid->setContentOffset({0, y});
        renderer.render(*grid);
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = static_cast<double>(grid->cellCount());
}
BENCHMARK(gridScrollFrame)->Arg(100)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
