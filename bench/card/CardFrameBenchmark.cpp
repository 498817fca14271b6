// One frame of the status card: layout and drawing of the whole tree offscreen at 390x844 points, scale 2.
#include <benchmark/benchmark.h>

#include <Foundation/NSBundle.hpp>
#include <ShareExtensionView.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>

namespace {

void cardFrame(benchmark::State& state)
{
    NSBundle::setMainBundle(NSBundle::bundleWithPath(VISTELLO_SHARE_BUNDLE));
    auto card = VistelloShare::ShareExtensionView::make();
    card->setModel(VistelloShare::ShareExtensionViewModel{
        "Import Successful!", "You can find this file in your Imported Music on Vistello.", false});
    UIOffscreenRenderer renderer({390, 844}, 2);
    renderer.render(*card);
    for (auto _ : state) {
        card->setNeedsLayout();
        renderer.render(*card);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(cardFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
