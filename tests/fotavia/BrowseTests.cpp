// fotavia browse's grid and screens, headless: an offscreen renderer, synthetic keys, wheel and touches,
// a lazy album of many assets and an image manager that records what it is asked.

#include "AssetGrid.hpp"
#include "Browser.hpp"
#include "Foundation/Dispatch.hpp"
#include "Foundation/RunLoop.hpp"
#include "UIKit/UIKey.hpp"
#include "UIKit/UIOffscreenRenderer.hpp"
#include "UIKit/UITouchRouter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using vistello::DispatchQueue;
using vistello::IndexSet;
using vistello::RunLoop;

using namespace Fotavia;

namespace {

constexpr CGSize kScreen{800, 600};
constexpr std::uint32_t kRed = 0xFFFF0000;

// Assets made when looked at, with the positions read recorded: the store's lazy fetch result as a grid
// sees it. `idAt` names the asset at a position; ids in `favourites` are favourites.
class LazyAssets final : public PHFetchResult<PHAsset> {
public:
    // A request for 64 positions still counts as single reads; one for 65 sets wholeListRead_.
    static constexpr std::size_t kBatch = 64;

    LazyAssets(std::int64_t count, std::function<std::string(std::int64_t)> idAt, std::set<std::string> favourites = {})
        : count_(count), idAt_(std::move(idAt)), favourites_(std::move(favourites))
    {
    }
    std::int64_t count() const override { return count_; }
    // Notes the position under the lock, but only after the range check, so a position outside the
    // album gives null and leaves no trace in read_. Each call builds a new PHAsset, so two reads
    // of one position match by localIdentifier and not by pointer.
    std::shared_ptr<PHAsset> objectAtIndex(std::int64_t index) const override
    {
        if (index < 0 || index >= count_) {
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        read_.insert(index);
        PHAsset::Record record;
        record.localIdentifier = idAt_(index);
        record.mediaType = PHAssetMediaType::image;
        record.pixelWidth = record.pixelHeight = 64;
        record.favorite = favourites_.contains(record.localIdentifier);
        return std::make_shared<PHAsset>(record);
    }
    std::vector<std::shared_ptr<PHAsset>> objectsAtIndexes(const IndexSet& indexes) const override
    {
        // As the store answers: more positions than a batch at once come from the whole list.
        if (indexes.count() > kBatch) {
            wholeListRead_ = true;
        }
        std::vector<std::shared_ptr<PHAsset>> objects;
        for (const auto index : indexes) {
            // objectAtIndex takes mutex_ itself, so this loop must not hold it: std::mutex cannot
            // be locked twice by one thread. Positions outside the album are skipped, which can
            // make the result shorter than the index set.
            if (auto object = objectAtIndex(static_cast<std::int64_t>(index))) {
                objects.push_back(std::move(object));
            }
        }
        return objects;
    }
    std::int64_t indexOfObject(const std::shared_ptr<PHAsset>& object) const override
    {
        // Goes through idAt_ directly, so a search adds nothing to read_. It takes up to count_
        // steps and gives -1 when no identifier matches.
        for (std::int64_t i = 0; i < count_; ++i) {
            if (idAt_(i) == object->localIdentifier()) {
                return i;
            }
        }
        return -1;
    }
    std::shared_ptr<const Objects> objects() const override
    {
        wholeListRead_ = true;
        return PHFetchResult<PHAsset>::objects();
    }
    std::set<std::int64_t> read() const
    {
        std::lock_guard lock(mutex_);
        return read_;
    }
    // Clears the positions only. wholeListRead_ stays set once it is set, so one read of the whole
    // list fails every later check of that flag on this object.
    void forget()
    {
        std::lock_guard lock(mutex_);
        read_.clear();
    }
    bool wholeListRead() const { return wholeListRead_; }
    // Names a position without recording a read, so that a test can work out its expectations
    // without changing what it measures.
    std::string idAt(std::int64_t position) const { return idAt_(position); }

private:
    std::int64_t count_;
    std::function<std::string(std::int64_t)> idAt_;
    std::set<std::string> favourites_;
    mutable std::mutex mutex_;
    mutable std::set<std::int64_t> read_;
    mutable bool wholeListRead_ = false;
};

// The prefix is a single letter so that a test can get the position back with substr(1): "A9996"
// gives 9996.
std::string idOf(std::int64_t n)
{
    return "A" + std::to_string(n);
}

// The id doubles as the title. Albums built with the default id share one identifier, which lets a
// test pass a second LazyAssets as a later state of the same album.
Album lazyAlbum(const std::shared_ptr<LazyAssets>& assets, const std::string& id = "album")
{
    PHAssetCollection::Record record;
    record.localIdentifier = id;
    record.localizedTitle = id;
    return Album(std::make_shared<PHAssetCollection>(record), assets);
}

std::shared_ptr<UIImage> solid(std::uint32_t colour)
{
    constexpr std::size_t kSide = 8;
    std::vector<std::uint8_t> pixels(kSide * kSide * 4);
    for (std::size_t i = 0; i < kSide * kSide; ++i) {
        // Copies the colour in the machine's own byte order, four bytes a pixel: 8 x 8 pixels make
        // 256 bytes in rows of 32.
        std::memcpy(pixels.data() + i * 4, &colour, 4);
    }
    return std::make_shared<UIImage>(std::make_shared<CGImage>(kSide, kSide, kSide * 4, std::move(pixels)), 1);
}

// Records requests (their handlers kept for the test to deliver), caching and cancellations.
class RecordingImageManager final : public PhotoLibraryImageManager {
public:
    using PhotoLibraryImageManager::requestImage;
    using PhotoLibraryImageManager::startCachingImages;
    using PhotoLibraryImageManager::stopCachingImages;

    struct Request {
        std::string id;
        CGSize target;
        PHImageContentMode mode;
        ResultHandler handler;
    };

    // Ids count up from 1, so lastId names the newest request and the first entry of `requests` is
    // the oldest one kept. With deliverAtOnce the handler runs before this returns, on the
    // caller's thread, so the caller gets its image before it knows the request's id.
    PHImageRequestID requestImage(const Asset& asset, CGSize targetSize, PHImageContentMode contentMode,
                                  const std::shared_ptr<PHImageRequestOptions>&, ResultHandler handler) override
    {
        const auto id = ++lastId;
        requests[id] = {asset.localIdentifier(), targetSize, contentMode, handler};
        if (deliverAtOnce) {
            ResultUserInfo info;
            info.resultIsDegraded = false;
            handler(ImageResult::success{solid(kRed)}, info);
        }
        return id;
    }
    void startCachingImages(const std::vector<Asset>& assets, CGSize, PHImageContentMode,
                            const std::shared_ptr<PHImageRequestOptions>&) override
    {
        for (const auto& asset : assets) {
            // Starting and stopping must balance for each asset: a second start without a stop
            // between them fails here, and a stop without a start fails in stopCachingImages. That
            // keeps `cached` equal to what is being cached at the moment.
            EXPECT_TRUE(cached.insert(asset.localIdentifier()).second) << asset.localIdentifier() << " cached twice";
        }
    }
    void stopCachingImages(const std::vector<Asset>& assets, CGSize, PHImageContentMode,
                           const std::shared_ptr<PHImageRequestOptions>&) override
    {
        for (const auto& asset : assets) {
            EXPECT_EQ(cached.erase(asset.localIdentifier()), 1U) << asset.localIdentifier() << " was not cached";
        }
    }
    // Only notes the id. The request and its handler stay in `requests`, so a test can still
    // deliver to a cancelled request and see what the grid does with it.
    void cancelImageRequest(PHImageRequestID id) override { cancelled.insert(id); }

    // Delivers to request `id` from another thread, as the platform's queues do.
    void deliverFromWorker(PHImageRequestID id, std::shared_ptr<UIImage> image, bool degraded)
    {
        // An id that was never handed out makes at() throw. The thread is joined before this
        // returns, so the handler has finished by then, though work it queued for the main thread
        // still waits for the run loop.
        auto handler = requests.at(id).handler;
        std::thread([handler, image, degraded] {
            ResultUserInfo info;
            info.resultIsDegraded = degraded;
            handler(ImageResult::success{image}, info);
        }).join();
    }

    PHImageRequestID lastId = 0;
    bool deliverAtOnce = false;
    std::map<PHImageRequestID, Request> requests;
    std::set<std::string> cached;
    std::set<PHImageRequestID> cancelled;
};

std::set<std::string> idsOf(const AssetGrid& grid)
{
    std::set<std::string> ids;
    for (const auto& cell : grid.view()->visibleCells()) {
        // The cast is unchecked and relies on the grid's view holding no cells but AssetGridCell.
        ids.insert(static_cast<const AssetGridCell&>(*cell).assetIdentifier());
    }
    return ids;
}

class AssetGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        images = std::make_shared<RecordingImageManager>();
        grid = AssetGrid::make(images, 1);
        root = std::make_shared<UIView>();
        root->addSubview(grid->view());
        grid->view()->setFrame({{0, 0}, kScreen});
        grid->fitToWidth(kScreen.width);
        grid->view()->becomeFirstResponder();
    }
    void render() { renderer.render(*root); }
    // Every position read lies in the cached window, which holds the visible cells and what the image
    // manager was told to cache.
    void expectReadsWithinCacheWindow(const LazyAssets& assets)
    {
        // The range is half open: `end` is the first position outside the window.
        const auto [first, end] = grid->cachedRange();
        for (const auto position : assets.read()) {
            EXPECT_GE(position, first);
            EXPECT_LT(position, end);
        }
        std::set<std::string> window;
        for (auto i = first; i < end; ++i) {
            window.insert(assets.idAt(i));
        }
        // Compares for equality, so an asset missing from the cache fails just as an extra one
        // does.
        EXPECT_EQ(images->cached, window);
        EXPECT_FALSE(assets.wholeListRead());
    }
    void press(UIKeyboardHIDUsage key)
    {
        UIKey k;
        k.keyCode = key;
        // The key must be one the grid handles. The render afterwards brings layout, cells and
        // requests up to date before the test looks at them.
        EXPECT_TRUE(grid->view()->pressesBegan(k));
        render();
    }

    std::shared_ptr<RecordingImageManager> images;
    std::shared_ptr<AssetGrid> grid;
    std::shared_ptr<UIView> root;
    // At scale 1 a point of the layout is a pixel of the bitmap, so a test can use a cell's frame
    // to pick the pixel it checks.
    UIOffscreenRenderer renderer{kScreen, 1};
};

// The album is far larger than any window, so reading ahead without a bound would show at once.
// The test looks at both ends: after the first render and after a jump to the last row.
TEST_F(AssetGridTest, OnlyTheCellsInViewAndTheCacheWindowReadTheirAssets)
{
    auto assets = std::make_shared<LazyAssets>(200'000, idOf);
    grid->setAlbum(lazyAlbum(assets));
    render();
    const auto visible = grid->view()->indexPathsForVisibleItems();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.front().item, 0);
    // Square cells filling the width: six columns of about 128 points across 800.
    const auto frame = grid->view()->layoutAttributesForItemAtIndexPath(visible.front()).frame;
    EXPECT_EQ(frame.size.width, frame.size.height);
    // Item 5 is the sixth, so its right edge on the screen's edge means six cells to a row, each
    // at most 800 / 6, about 133 points wide.
    EXPECT_EQ(grid->view()->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(5, 0)).frame.maxX(),
              kScreen.width);
    // One request for each cell in view: the assets cached beyond the view go through
    // startCachingImages and make no request of their own.
    EXPECT_EQ(images->requests.size(), visible.size());
    for (const auto& [id, request] : images->requests) {
        EXPECT_EQ(request.target, grid->thumbnailSize());
        EXPECT_EQ(request.mode, PHImageContentMode::aspectFill);
    }
    EXPECT_EQ(grid->thumbnailOptions()->deliveryMode(), PHImageRequestOptionsDeliveryMode::opportunistic);
    expectReadsWithinCacheWindow(*assets);
    // About five rows of six cells cover 600 points, some 30 assets, and one more screen is cached
    // below them, so around 60 reads are expected; 200 leaves room without letting a long read
    // pass.
    EXPECT_LT(assets->read().size(), 200U);

    // End: the last rows, read near the end only; the requests of the first screen that had not
    // finished are cancelled, and the cache moves with the view.
    assets->forget();
    // A copy, because the jump adds requests to the same map and only the earlier ones should be
    // cancelled. None of them has finished, as this test delivers nothing.
    const auto firstScreenRequests = images->requests;
    press(UIKeyboardHIDUsage::keyboardEnd);
    const auto atEnd = grid->view()->indexPathsForVisibleItems();
    ASSERT_FALSE(atEnd.empty());
    EXPECT_EQ(atEnd.back().item, 199'999);
    for (const auto& [id, request] : firstScreenRequests) {
        EXPECT_TRUE(images->cancelled.contains(id)) << request.id;
    }
    for (const auto position : assets->read()) {
        // A jump that walked through the rows on its way would leave positions far below this
        // bound.
        EXPECT_GT(position, 199'000);
    }
    expectReadsWithinCacheWindow(*assets);
}

TEST_F(AssetGridTest, TheCacheFollowsEveryWayOfScrolling)
{
    auto assets = std::make_shared<LazyAssets>(5'000, idOf);
    grid->setAlbum(lazyAlbum(assets));
    render();
    struct Step {
        const char* name;
        std::function<void()> scroll;
    };
    UITouchRouter touches(root);
    // The steps build on one another: each starts where the one before stopped, and each has to
    // change the offset. Page up and home therefore come last, as neither could move a grid that
    // is still at its top.
    const std::vector<Step> steps = {
        {"page down", [&] { press(UIKeyboardHIDUsage::keyboardPageDown); }},
        {"arrow down", [&] { press(UIKeyboardHIDUsage::keyboardDownArrow); }},
        {"wheel",
         [&] {
             grid->view()->scrollWheel({0, -30});
             render();
         }},
        {"drag up",
         [&] {
             touches.press({400, 500});
             touches.move({400, 300});
             touches.move({400, 100});
             touches.release({400, 100});
             render();
         }},
        {"page up", [&] { press(UIKeyboardHIDUsage::keyboardPageUp); }},
        {"home", [&] { press(UIKeyboardHIDUsage::keyboardHome); }},
    };
    double offset = grid->view()->contentOffset().y;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Reads from the step before may lie outside the window once it has moved, so they are
        // dropped before each scroll.
        assets->forget();
        step.scroll();
        EXPECT_NE(grid->view()->contentOffset().y, offset);
        offset = grid->view()->contentOffset().y;
        const auto visible = grid->view()->indexPathsForVisibleItems();
        ASSERT_FALSE(visible.empty());
        const auto [first, end] = grid->cachedRange();
        // A screen ahead and behind, as far as the album goes.
        const auto screen = visible.back().item - visible.front().item + 1;
        // With items 60 to 89 in view a screen is 30 items and the window runs from 30 up to, but
        // not including, 120. With items 0 to 29 in view the lower end would be -30 and is held at
        // 0.
        EXPECT_EQ(first, std::max<std::int64_t>(0, visible.front().item - screen));
        EXPECT_EQ(end, std::min<std::int64_t>(5'000, visible.back().item + 1 + screen));
        expectReadsWithinCacheWindow(*assets);
        // Every cell in view shows the asset at its position.
        std::set<std::string> expected;
        for (const auto& indexPath : visible) {
            expected.insert(idOf(indexPath.item));
        }
        // Cells may be reused while scrolling, so this catches one that still carries the asset of
        // its former position.
        EXPECT_EQ(idsOf(*grid), expected);
    }
    // Nothing stays cached once the grid goes.
    grid.reset();
    // The root view holds the grid's view as a subview, so it is let go as well before the check
    // that each start of caching has had its stop.
    root.reset();
    EXPECT_TRUE(images->cached.empty());
}

TEST_F(AssetGridTest, DeliveriesReachTheCellOnTheMainThreadDegradedThenFinal)
{
    auto assets = std::make_shared<LazyAssets>(1'000, idOf);
    grid->setAlbum(lazyAlbum(assets));
    render();
    const auto visible = grid->view()->indexPathsForVisibleItems();
    ASSERT_GT(visible.size(), 1U);
    // Nothing has been delivered yet, so each visible cell counts as blank.
    EXPECT_EQ(grid->blankVisibleCells(), static_cast<std::int64_t>(visible.size()));
    // The lowest id is the request made first. The assertion below makes sure that it belongs to
    // the first visible cell, on which the rest of the test depends.
    const auto first = images->requests.begin()->first;
    auto cell = std::static_pointer_cast<AssetGridCell>(grid->view()->cellForItemAtIndexPath(visible.front()));
    ASSERT_EQ(cell->assetIdentifier(), images->requests.at(first).id);

    images->deliverFromWorker(first, solid(0xFF0000FF), true);
    EXPECT_EQ(cell->imageView()->image(), nullptr); // not on the worker: it waits for the main thread
    RunLoop::main().drain();
    EXPECT_NE(cell->imageView()->image(), nullptr);
    EXPECT_FALSE(cell->hasFinalImage());
    // The same request is answered twice: the degraded image shows but does not count as final,
    // and the second delivery has to replace it.
    images->deliverFromWorker(first, solid(kRed), false);
    RunLoop::main().drain();
    EXPECT_TRUE(cell->hasFinalImage());
    render();
    // The cell is drawn red at its centre.
    const auto frame = grid->view()->layoutAttributesForItemAtIndexPath(visible.front()).frame;
    auto bitmap = renderer.image();
    const auto x = static_cast<std::size_t>(frame.midX()), y = static_cast<std::size_t>(frame.midY());
    EXPECT_EQ(bitmap->pixelAt(x, y), kRed);
    // Exactly one cell was given an image, so the count drops by one; a delivery that reached a
    // wrong or second cell would show here.
    EXPECT_EQ(grid->blankVisibleCells(), static_cast<std::int64_t>(visible.size()) - 1);

    // A late delivery for a cell that went on to another asset is dropped.
    const auto second = std::next(images->requests.begin())->first;
    const auto secondId = images->requests.at(second).id;
    press(UIKeyboardHIDUsage::keyboardEnd);
    // The jump took this request's cell out of view, but its handler is still kept here, so the
    // delivery arrives as a late one would.
    images->deliverFromWorker(second, solid(kRed), false);
    RunLoop::main().drain();
    for (const auto& shown : grid->view()->visibleCells()) {
        const auto& c = static_cast<const AssetGridCell&>(*shown);
        EXPECT_NE(c.assetIdentifier(), secondId);
        // No request made after the jump has been answered, so a final image in any visible cell
        // could only come from an earlier delivery.
        EXPECT_FALSE(c.hasFinalImage()) << c.assetIdentifier();
    }
}

// Another program's edits, as change details: the grid changes in place and its first visible asset stays.
TEST_F(AssetGridTest, ChangesApplyInPlaceAndKeepTheFirstVisibleAsset)
{
    constexpr std::int64_t kCount = 20'000;
    struct Row {
        const char* name;
        std::int64_t count;
        std::function<std::string(std::int64_t)> idAt;
        std::optional<Album::ContentChangeDetails> details; // none: shown afresh
        std::set<std::string> favourites;
        // How far the first visible asset's position shifts: 10 when ten assets go in above it, -1
        // when one above it moves below.
        std::int64_t topMovesBy;
    };
    // In each row idAt describes the album after the edit, and the details, where given, must
    // describe that same edit: removals by their old positions, insertions by their new ones. If
    // the two disagree, the row tests an edit that cannot happen.
    const std::vector<Row> rows = {
        {"ten inserted at the start",
         kCount + 10,
         [](std::int64_t i) { return i < 10 ? "new" + std::to_string(i) : idOf(i - 10); },
         Album::ContentChangeDetails{IndexSet::range(0, 10), {}},
         {},
         10},
        {"ten inserted at the start, without details",
         kCount + 10,
         [](std::int64_t i) { return i < 10 ? "new" + std::to_string(i) : idOf(i - 10); },
         std::nullopt,
         {},
         10},
        {"ten removed above",
         kCount - 10,
         [](std::int64_t i) { return i < 100 ? idOf(i) : idOf(i + 10); },
         Album::ContentChangeDetails{{}, IndexSet::range(100, 10)},
         {},
         -10},
        {"inserted below",
         kCount + 5,
         [](std::int64_t i) { return i < kCount ? idOf(i) : "new" + std::to_string(i); },
         Album::ContentChangeDetails{IndexSet::range(kCount, 5), {}},
         {},
         0},
        {"an asset above moved below (the album's order)",
         kCount,
         [](std::int64_t i) {
             // Position 49 keeps A49, 50 now holds A51, 14,999 holds A15000, 15,000 holds A50, and
             // from 15,001 on nothing changes. Everything between the two places moves up by one.
             return i < 50 ? idOf(i) : i < 15'000 ? idOf(i + 1) : i == 15'000 ? idOf(50) : idOf(i);
         },
         Album::ContentChangeDetails{IndexSet{15'000}, IndexSet{50}},
         {},
         -1},
        {"a visible asset made a favourite", kCount, idOf, Album::ContentChangeDetails{}, {idOf(10'006)}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto before = std::make_shared<LazyAssets>(kCount, idOf);
        // The rows share one grid and one image manager, so going back to the starting album must
        // not start caching an asset that is still cached from the row before.
        grid->setAlbum(lazyAlbum(before));
        render();
        // Scrolls to the middle, so that edits fit both above and below the view. With six cells
        // to a row, item 10,000 shares its row with items 9,996 to 10,001, so the first visible
        // asset need not be A10000; its position is read from its identifier below.
        grid->view()->setContentOffset(
            grid->view()->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(10'000, 0)).frame.origin);
        render();
        const auto top = grid->firstVisibleAsset();
        ASSERT_TRUE(top);
        const auto topPosition = std::stoll(top->localIdentifier().substr(1));
        const auto topOnScreen = [&](std::int64_t position) {
            return grid->view()
                       ->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(position, 0))
                       .frame.origin.y -
                   grid->view()->contentOffset().y;
        };
        const double topY = topOnScreen(topPosition);
        const auto shownBefore = idsOf(*grid);
        // From here on the map holds only the requests that the update and its render cause.
        images->requests.clear();

        auto after = std::make_shared<LazyAssets>(row.count, row.idAt, row.favourites);
        grid->update(lazyAlbum(after), row.details);
        render();
        // The first asset's row stays where it was on the screen.
        EXPECT_EQ(after->idAt(topPosition + row.topMovesBy), top->localIdentifier());
        // Only the height is compared, because a shift that is no multiple of six also changes the
        // column: position 9,996 is in column 0 and position 10,006 in column 4.
        EXPECT_EQ(topOnScreen(topPosition + row.topMovesBy), topY);
        EXPECT_EQ(grid->view()->numberOfItemsInSection(0), row.count);
        // Cells that stayed in view kept their images and requests; nothing read far from the view.
        for (const auto& [id, request] : images->requests) {
            // With details, an asset that was in view before must not be requested again; without
            // them the grid is shown afresh and may ask for everything.
            EXPECT_TRUE(!row.details || !shownBefore.contains(request.id)) << request.id << " asked for again";
        }
        EXPECT_FALSE(after->wholeListRead());
        for (const auto position : after->read()) {
            // A shift of at most ten and about a screen of cache on either side fit well within
            // 200 positions.
            EXPECT_LT(std::abs(position - 10'000), 200);
        }
        for (const auto& shown : grid->view()->visibleCells()) {
            const auto& cell = static_cast<const AssetGridCell&>(*shown);
            // In the favourite row the details name no position at all, so the cell for A10006 has
            // to pick up its mark although nothing was inserted or removed.
            EXPECT_EQ(cell.showsFavourite(), row.favourites.contains(cell.assetIdentifier())) << cell.assetIdentifier();
        }
        expectReadsWithinCacheWindow(*after);
    }
}

TEST(Browser, OpensAlbumsAndPicturesAndGoesBack)
{
    auto images = std::make_shared<RecordingImageManager>();
    // Each request is answered with a final image inside the call itself, so the checks below need
    // no turn of the run loop.
    images->deliverAtOnce = true;
    auto browser = Browser::make(images, 1);
    UIOffscreenRenderer renderer(kScreen, 1);
    auto assets = std::make_shared<LazyAssets>(100, idOf);
    // The empty album comes first, so that opening "Trip" takes a real move of the highlight from
    // 0 to 1.
    PhotoLibrary library({lazyAlbum(std::make_shared<LazyAssets>(0, idOf), "Empty"), lazyAlbum(assets, "Trip")},
                         PhotoLibrary::AlbumFetchResults{});
    browser->showLibrary(library);
    renderer.render(*browser);
    ASSERT_EQ(browser->screen(), Browser::Screen::albums);
    // Gives back whether the browser took the key, and renders in either case so that the next
    // check sees the new screen.
    auto key = [&](UIKeyboardHIDUsage code) {
        UIKey k;
        k.keyCode = code;
        const bool handled = browser->pressesBegan(k);
        renderer.render(*browser);
        return handled;
    };
    // Down and Enter open the second album; Enter opens its first picture at the window's size.
    EXPECT_TRUE(key(UIKeyboardHIDUsage::keyboardDownArrow));
    EXPECT_EQ(browser->highlightedAlbum(), 1);
    EXPECT_TRUE(key(UIKeyboardHIDUsage::keyboardReturnOrEnter));
    ASSERT_EQ(browser->screen(), Browser::Screen::grid);
    EXPECT_EQ(browser->grid()->album()->localIdentifier(), "Trip");
    EXPECT_EQ(browser->grid()->incompleteVisibleCells(), 0);
    EXPECT_TRUE(key(UIKeyboardHIDUsage::keyboardReturnOrEnter));
    ASSERT_EQ(browser->screen(), Browser::Screen::picture);
    // Opening the picture makes the newest request, so lastId leads to it. The thumbnails before
    // it were asked for with aspectFill, the picture with aspectFit at the full 800 x 600.
    const auto& picture = images->requests.at(images->lastId);
    EXPECT_EQ(picture.id, idOf(0));
    EXPECT_EQ(picture.target, kScreen);
    EXPECT_EQ(picture.mode, PHImageContentMode::aspectFit);
    EXPECT_TRUE(browser->pictureIsFinal());
    EXPECT_NE(browser->pictureView()->image(), nullptr);

    // Escape: back to the grid, then the list; at the list it is left to the window.
    EXPECT_TRUE(key(UIKeyboardHIDUsage::keyboardEscape));
    EXPECT_EQ(browser->screen(), Browser::Screen::grid);
    // A click on a cell opens it too.
    UITouchRouter touches(browser);
    const auto frame =
        browser->grid()->view()->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(7, 0)).frame;
    // Uses the cell's frame as a point in the browser, which needs a grid that has not been
    // scrolled.
    touches.tap({frame.midX(), frame.midY()});
    renderer.render(*browser);
    ASSERT_EQ(browser->screen(), Browser::Screen::picture);
    EXPECT_EQ(images->requests.at(images->lastId).id, idOf(7));
    EXPECT_TRUE(key(UIKeyboardHIDUsage::keyboardEscape));
    EXPECT_TRUE(key(UIKeyboardHIDUsage::keyboardEscape));
    EXPECT_EQ(browser->screen(), Browser::Screen::albums);
    // The third Escape finds the album list, where there is nothing to go back to, so the browser
    // must report the key as not handled.
    EXPECT_FALSE(key(UIKeyboardHIDUsage::keyboardEscape));

    // The shown album removed by another program: back to the list, whose highlight follows its album.
    EXPECT_TRUE(key(UIKeyboardHIDUsage::keyboardReturnOrEnter));
    // The highlight stayed on "Trip" while its grid was open, which is why Enter alone opens it
    // again.
    ASSERT_EQ(browser->screen(), Browser::Screen::grid);
    // The new library has one album left, so the old highlight 1 would point past its end and has
    // to become 0.
    browser->showLibrary(
        PhotoLibrary({lazyAlbum(std::make_shared<LazyAssets>(0, idOf), "Empty")}, PhotoLibrary::AlbumFetchResults{}));
    EXPECT_EQ(browser->screen(), Browser::Screen::albums);
    EXPECT_EQ(browser->highlightedAlbum(), 0);
}

} // namespace
