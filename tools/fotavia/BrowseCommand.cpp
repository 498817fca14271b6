// fotavia browse: the library in a window, as a photo application shows it.

#include "Browser.hpp"
#include "FotaviaCommand.hpp"
#include "Foundation/Dispatch.hpp"
#include "Foundation/RunLoop.hpp"
#include "Foundation/TerminalText.hpp"
#include "UIKit/UIWindow.hpp"

#include <chrono>
#include <fstream>
#include <iomanip>
#include <ostream>

using vistello::DispatchQueue;
using vistello::quotedForTerminal;
using vistello::RunLoop;

using namespace Fotavia;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr CGSize kWindowSize{1024, 768};
// Posted work does not wake the window system: events are waited for in slices this short.
constexpr auto kEventSlice = 4ms;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

const char* screenName(Browser::Screen screen)
{
    switch (screen) {
    case Browser::Screen::albums:
        return "albums";
    case Browser::Screen::grid:
        return "grid";
    case Browser::Screen::picture:
        return "picture";
    }
    return "?";
}

// The album named by an identifier, a unique identifier prefix or a title; its position in `albums`.
std::optional<std::size_t> findAlbum(const std::vector<Album>& albums, const std::string& name)
{
    std::optional<std::size_t> byPrefix;
    std::size_t prefixes = 0;
    for (std::size_t i = 0; i < albums.size(); ++i) {
        const auto id = albums[i].localIdentifier();
        if (id == name || albums[i].localizedTitle() == name) {
            return i;
        }
        if (id.starts_with(name)) {
            byPrefix = i;
            ++prefixes;
        }
    }
    return prefixes == 1 ? byPrefix : std::nullopt;
}

} // namespace

int FotaviaCommand::browse(const BrowseOptions& options)
{
    if (!UIWindow::displayAvailable()) {
        err_ << "fotavia: browse needs a display, and none is set (DISPLAY or WAYLAND_DISPLAY)\n";
        return 1;
    }
    // Loaded while the library opens.
    UIWindow::prepare();
    const auto start = Clock::now();
    std::ofstream frameLog;
    if (options.frameLog) {
        frameLog.open(*options.frameLog, std::ios::out | std::ios::trunc);
        if (!frameLog) {
            err_ << "fotavia: cannot write the frame log " << quotedForTerminal(*options.frameLog) << "\n";
            return 1;
        }
        // Milliseconds to the microsecond, never in exponent form: the clock's reading runs to millions.
        frameLog << std::fixed << std::setprecision(3);
        // The clock's reading at the start, so that a script on the same clock can add what came before.
        frameLog << "start " << std::chrono::duration<double, std::milli>(start.time_since_epoch()).count()
                 << " ms steady clock\n";
    }
    if (!openLibrary()) {
        return 1;
    }
    auto opened = UIWindow::open("Fotavia", kWindowSize);
    if (!opened) {
        err_ << "fotavia: cannot open a window: " << opened.error().describe() << "\n";
        return 1;
    }
    auto window = std::move(opened.value());
    auto browser = Browser::make(PhotoLibraryImageManager::shared(), window->scale());
    auto manager = std::make_shared<PhotoLibraryManager<PhotoLibraryState>>();
    // States are written on the manager's threads; the browser takes them on the main thread.
    std::weak_ptr<Browser> weakBrowser = browser;
    auto observation = manager->observeState([weakBrowser](const PhotoLibraryState& state) {
        if (!state.photoLibrary) {
            return;
        }
        DispatchQueue::main().async([weakBrowser, library = *state.photoLibrary] {
            if (auto b = weakBrowser.lock()) {
                b->showLibrary(library);
            }
        });
    });
    manager->fetchPhotoLibrary(true);
    RunLoop::main().drain(); // the first state, so the first frame shows the albums

    if (options.album) {
        const auto index = findAlbum(browser->albums(), *options.album);
        if (!index) {
            observation.cancel();
            err_ << "fotavia: no album " << quotedForTerminal(*options.album)
                 << " (identifier, unique prefix or title) in the photo library\n";
            return 1;
        }
        browser->openAlbum(*index);
    }

    bool quit = false;
    window->setCloseHandler([&quit] { quit = true; });
    window->setRootView(browser);
    window->show();
    RunLoop::main().setIdleHook(
        [w = window.get()](Clock::duration wait) { w->processEvents(std::min<Clock::duration>(wait, kEventSlice)); });
    std::uint64_t frames = 0;
    while (!quit) {
        RunLoop::main().runOnce(16ms);
        const auto before = Clock::now();
        if (!window->redrawIfNeeded() || !frameLog.is_open()) {
            continue;
        }
        const auto after = Clock::now();
        ++frames;
        // One line a frame, from this program's own clock: when it was drawn (ms since the start), how
        // long drawing took, the screen, and of the grid: the cells in view, those drawn without an image or
        // before their final one, the album's size, the favourites in view and the first visible asset.
        frameLog << "frame " << frames << " at " << millisecondsBetween(start, after) << " ms draw "
                 << millisecondsBetween(before, after) << " ms screen " << screenName(browser->screen());
        if (browser->screen() == Browser::Screen::grid) {
            const auto& grid = *browser->grid();
            std::int64_t favourites = 0;
            for (const auto& cell : grid.view()->visibleCells()) {
                favourites += static_cast<const AssetGridCell&>(*cell).showsFavourite() ? 1 : 0;
            }
            const auto top = grid.firstVisibleAsset();
            frameLog << " cells " << grid.view()->visibleCells().size() << " blank " << grid.blankVisibleCells()
                     << " incomplete " << grid.incompleteVisibleCells() << " items "
                     << grid.view()->numberOfItemsInSection(0) << " favourites " << favourites << " top "
                     << (top ? top->localIdentifier() : "-");
        }
        frameLog << "\n";
        frameLog.flush();
    }
    observation.cancel();
    RunLoop::main().setIdleHook(nullptr);
    window->setRootView(nullptr);
    browser.reset();
    window.reset();
    RunLoop::main().drain();
    return 0;
}
