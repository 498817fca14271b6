/*
 * Drives a UICollectionView with a flow layout through scrolling, resizing, drawing, taps and data
 * updates, and checks which items are in view and that their cells match them. Each test builds a
 * Grid, which wires the view to a Source that supplies identifiers and a Recorder that logs
 * delegate calls. A test changes the Source's data first and then tells the view, by a reload or
 * an update call. After that expectCellsMatchItems compares the cells with the Source, the layout,
 * the selection and the Recorder's set of displayed cells.
 */
#include "TestSeed.hpp"

#include <gtest/gtest.h>

#include <UIKit/UICollectionView.hpp>
#include <UIKit/UICollectionViewFlowLayout.hpp>
#include <UIKit/UIOffscreenRenderer.hpp>
#include <UIKit/UITouchRouter.hpp>
#include <algorithm>
#include <numeric>
#include <random>

namespace {

// A cell that shows which item it was filled for, as a colour drawn from its identifier.
struct Tile : UICollectionViewCell {
    std::int64_t id = -1;
    // Clearing the identifier makes a recycled cell that was not filled again fail the comparison
    // with its item, instead of passing with an old value.
    void prepareForReuse() override
    {
        UICollectionViewCell::prepareForReuse();
        id = -1;
    }
};

// The three channels are the base-6 digits of the identifier, so colours repeat after 216 items.
// Item 41 has the digits 5, 1 and 1 when divided out as 41 % 6 = 5, 41 / 6 % 6 = 0 and 41 / 36 % 6
// = 1, which is red 1, green 0, blue 0.2.
std::shared_ptr<UIColor> colourOf(std::int64_t id)
{
    // Steps of 51 of 255, which 8-bit pixels hold exactly.
    return UIColor::colorWithRed(double(id % 6) / 5, double(id / 6 % 6) / 5, double(id / 36 % 6) / 5, 1);
}

// Packs the colour as opaque alpha, red, green, blue from the high byte down, the order in which
// the renderer's pixels are compared. Rounding, not truncating, keeps a channel such as 0.6 at 153
// when the product falls just short of it.
std::uint32_t pixelOf(std::int64_t id)
{
    const auto c = colourOf(id)->cgColor();
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    return 0xFF000000u | byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
}

// Items are identifiers: `count` of them, 0, 1, 2, ... unless `ids` holds them.
struct Source : UICollectionViewDataSource {
    std::int64_t count = 0;
    std::vector<std::int64_t> ids;
    int cellsMade = 0;
    // With explicit identifiers the index must lie within `ids`; there is no range check.
    std::int64_t idAt(std::int64_t item) const { return ids.empty() ? item : ids[std::size_t(item)]; }
    std::int64_t collectionViewNumberOfItemsInSection(UICollectionView&, std::int64_t) override
    {
        return ids.empty() ? count : std::int64_t(ids.size());
    }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& view,
                                                                               const NSIndexPath& path) override
    {
        // The cast is unchecked and relies on Grid registering a factory for "tile" that makes
        // Tile objects.
        auto cell = std::static_pointer_cast<Tile>(view.dequeueReusableCellWithReuseIdentifier("tile", path));
        cell->id = idAt(path.item);
        cell->contentView()->setBackgroundColor(colourOf(cell->id));
        return cell;
    }
};

struct Recorder : UICollectionViewDelegate {
    std::vector<std::int64_t> selected;
    std::vector<std::int64_t> deselected;
    int visibleChanges = 0;
    // By cell: an update moves a cell to another index without ending its display.
    std::set<const UICollectionViewCell*> displayed;
    // Only the item number is kept, which is enough because these tests use section 0 alone.
    void collectionViewDidSelectItemAtIndexPath(UICollectionView&, const NSIndexPath& path) override
    {
        selected.push_back(path.item);
    }
    void collectionViewDidDeselectItemAtIndexPath(UICollectionView&, const NSIndexPath& path) override
    {
        deselected.push_back(path.item);
    }
    // Inserting fails if the cell is already in the set, so two displays without an end between
    // them are reported. Together with the erase below, this checks that the calls come in pairs.
    void collectionViewWillDisplayCell(UICollectionView&, UICollectionViewCell& cell, const NSIndexPath& path) override
    {
        EXPECT_TRUE(displayed.insert(&cell).second) << "shown twice: " << path.item;
    }
    void collectionViewDidEndDisplayingCell(UICollectionView&, UICollectionViewCell& cell,
                                            const NSIndexPath& path) override
    {
        EXPECT_EQ(displayed.erase(&cell), 1u) << "ended without being shown: " << path.item;
    }
    void collectionViewVisibleItemsDidChange(UICollectionView&) override { ++visibleChanges; }
};

// A 400 x 300 grid of 90-point squares, 10 apart, 5 from the edges: four columns 100 apart, rows 100 apart
// starting at 5.
struct Grid {
    std::shared_ptr<UICollectionViewFlowLayout> layout = std::make_shared<UICollectionViewFlowLayout>();
    std::shared_ptr<UICollectionView> view;
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Counts the cells that the factory has built, not the ones in view, so it shows how well
    // cells are reused.
    int made = 0;

    // Ends with a layout pass, so a new Grid already has its first cells and the Recorder has
    // already heard of the first visible items.
    explicit Grid(std::int64_t count)
    {
        layout->setItemSize({90, 90});
        layout->setMinimumInteritemSpacing(10);
        layout->setMinimumLineSpacing(10);
        layout->setSectionInset({5, 5, 5, 5});
        view = std::make_shared<UICollectionView>(CGRectMake(0, 0, 400, 300), layout);
        view->setBackgroundColor(UIColor::colorWithRed(1, 1, 1, 1));
        view->registerClassForCellWithReuseIdentifier(
            [this] {
                ++made;
                return std::make_shared<Tile>();
            },
            "tile");
        source->count = count;
        view->setDataSource(source);
        view->setDelegate(recorder);
        view->layoutIfNeeded();
    }

    // Setting the offset alone may leave the cells as they were; the layout pass brings them up to
    // date before a test looks at them.
    void scrollTo(double y)
    {
        view->setContentOffset({0, y});
        view->layoutIfNeeded();
    }

    // Keeps the order in which the view reports the paths. Callers compare it with ascending
    // ranges and use front() and back(), so they depend on that order being ascending.
    std::vector<std::int64_t> visibleItems() const
    {
        std::vector<std::int64_t> items;
        for (const auto& path : view->indexPathsForVisibleItems()) {
            items.push_back(path.item);
        }
        return items;
    }

    bool selectedHas(const NSIndexPath& path) const
    {
        const auto selected = view->indexPathsForSelectedItems();
        return std::find(selected.begin(), selected.end(), path) != selected.end();
    }

    // Every visible cell shows its item, at its item's frame, and nothing else is shown.
    void expectCellsMatchItems() const
    {
        std::size_t shown = 0;
        for (const auto& sub : view->subviews()) {
            // Cells waiting for reuse stay subviews but are hidden, so only the unhidden ones
            // count as shown.
            shown += sub->isHidden() ? 0 : 1;
        }
        EXPECT_EQ(shown, view->visibleCells().size());
        for (const auto& path : view->indexPathsForVisibleItems()) {
            auto tile = std::static_pointer_cast<Tile>(view->cellForItemAtIndexPath(path));
            // A failed assertion here leaves this helper only; the calling test carries on.
            ASSERT_TRUE(tile);
            EXPECT_EQ(tile->id, source->idAt(path.item)) << "item " << path.item;
            EXPECT_EQ(tile->frame(), view->layoutAttributesForItemAtIndexPath(path).frame) << "item " << path.item;
            EXPECT_EQ(tile->isSelected(), selectedHas(path));
        }
        // Catches a cell that left the view without an end-of-display call, or came in without
        // being announced.
        EXPECT_EQ(recorder->displayed.size(), view->visibleCells().size());
    }
};

// Both ends are included: range(4, 15) gives 12 items.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> items(std::size_t(last - first + 1));
    std::iota(items.begin(), items.end(), first);
    return items;
}

} // namespace

TEST(UICollectionView, LaysOutOnlyTheCellsInView)
{
    struct Row {
        const char* name;
        std::int64_t count;
        double offset;
        std::vector<std::int64_t> expected;
    };
    const Row rows[] = {
        {"the top: three rows", 1'000'000, 0, range(0, 11)},
        {"half a row down: a fourth row shows", 1'000'000, 50, range(0, 15)},
        {"the first row just gone", 1'000'000, 95, range(4, 15)},
        {"the first row's last point still in view", 1'000'000, 94.5, range(0, 15)},
        {"deep inside", 1'000'000, 10'000'000, range(400'000, 400'011)},
        {"the end: the last three rows", 1'000'000, 24'999'700, range(999'988, 999'999)},
        {"a partial last row", 10, 0, range(0, 9)},
        {"no items", 0, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Grid grid(row.count);
        grid.scrollTo(row.offset);
        EXPECT_EQ(grid.visibleItems(), row.expected);
        grid.expectCellsMatchItems();
        EXPECT_EQ(grid.layout->columns(), 4);
    }
    Grid grid(1'000'000);
    // Each of the 250,000 rows takes 100 points, but no gap follows the last one, hence the 10
    // taken off; the two fives are the insets.
    EXPECT_EQ(grid.view->contentSize(), (CGSize{400, 5 + 250'000 * 100 - 10 + 5}));
    grid.view->scrollWheel({0, -1e9});
    grid.view->layoutIfNeeded();
    EXPECT_EQ(grid.view->contentOffset().y, 24'999'700) << "the wheel stops at the end";
    EXPECT_EQ(grid.visibleItems().back(), 999'999);
}

TEST(UICollectionView, TheRowFillsTheWidthWhateverItIs)
{
    struct Row {
        const char* name;
        double width;
        std::int64_t columns;
        double secondColumnX;
    };
    const Row rows[] = {
        {"exact fit", 400, 4, 105},
        {"room to spare is shared out", 450, 4, 5 + 350.0 / 3},
        {"one fewer when the spacing does not fit", 394, 3, 5 + 294.0 / 2},
        {"narrower than an item: one column", 50, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Grid grid(100);
        // The Grid was first laid out 400 wide, so this also checks that a change of width makes
        // the layout work out its columns again.
        grid.view->setFrame(CGRectMake(0, 0, row.width, 300));
        grid.view->layoutIfNeeded();
        EXPECT_EQ(grid.layout->columns(), row.columns);
        if (row.columns > 1) {
            EXPECT_DOUBLE_EQ(grid.view->layoutAttributesForItemAtIndexPath({0, 1}).frame.minX(), row.secondColumnX);
        }
        grid.expectCellsMatchItems();
    }
}

TEST(UICollectionView, ScrollingThroughAMillionItemsReusesAScreenfulOfCells)
{
    for (const std::int64_t count : {100, 1'000'000}) {
        SCOPED_TRACE(count);
        Grid grid(count);
        const double end = grid.view->contentSize().height - 300;
        std::size_t most = 0;
        // Steps of most of a screen, then single points near the end: rows come and go on every step.
        for (double y = 0; y < end; y += std::max(1.0, std::min(290.0, (end - y) / 2))) {
            grid.scrollTo(y);
            most = std::max(most, grid.view->cellCount());
        }
        grid.scrollTo(end);
        grid.expectCellsMatchItems();
        EXPECT_EQ(grid.visibleItems().back(), count - 1);
        // Four rows of four can be in view at once.
        EXPECT_LE(most, 16u);
        EXPECT_LE(grid.made, 16);
        // Equality means that a cell, once made, stays in the view and is recycled there, rather
        // than being removed and replaced.
        EXPECT_EQ(grid.view->subviews().size(), std::size_t(grid.made)) << "never a view per item";
    }
}

TEST(UICollectionView, DrawsEachItemWhereTheLayoutPutsIt)
{
    Grid grid(1'000);
    UIOffscreenRenderer renderer({400, 300}, 1);
    struct Row {
        const char* name;
        double offset;
        CGPoint point;
        std::int64_t item; // -1: the gap between cells
    };
    const Row rows[] = {
        {"top left", 0, {10, 10}, 0},
        {"second row, second column", 0, {150, 150}, 5},
        {"a gap shows the background", 0, {97, 50}, -1},
        {"scrolled a row: the same point shows the next row", 100, {150, 150}, 9},
        {"half scrolled: the cell cut at the top edge", 50, {150, 10}, 1},
        {"deep down", 20'000, {390, 290}, 4 * 202 + 3},
    };
    auto root = std::make_shared<UIView>();
    root->addSubview(grid.view);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // No layout pass is asked for here, so the expected pixels also depend on rendering
        // bringing the cells up to date with the new offset.
        grid.view->setContentOffset({0, row.offset});
        renderer.render(*root);
        const std::uint32_t expected = row.item < 0 ? 0xFFFFFFFFu : pixelOf(row.item);
        EXPECT_EQ(renderer.image()->pixelAt(std::size_t(row.point.x), std::size_t(row.point.y)), expected);
    }
}

TEST(UICollectionView, FindsTheItemAtAPointAndSelectsItOnATap)
{
    Grid grid(10); // three rows: 4, 4 and 2
    struct Row {
        const char* name;
        CGPoint point;
        std::optional<std::int64_t> item;
    };
    const Row rows[] = {
        {"inside the first", {5, 5}, 0},
        {"its last point", {94.9, 94.9}, 0},
        {"just past it, in the gap", {95, 50}, std::nullopt},
        {"the inset", {2, 50}, std::nullopt},
        {"the last item", {150, 250}, 9},
        {"past the last item in its row", {250, 250}, std::nullopt},
        {"below everything", {50, 400}, std::nullopt},
        {"above everything", {50, -10}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = grid.view->indexPathForItemAtPoint(row.point);
        // Stops the test if only one side has a value, so the dereference of `row.item` below is
        // valid.
        ASSERT_EQ(path.has_value(), row.item.has_value());
        if (path) {
            EXPECT_EQ(path->item, *row.item);
        }
    }

    // From here on the steps build on each other: the selection and the scroll offset left by one
    // tap or drag are what the next one starts from.
    Grid big(1'000);
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 400, 340));
    big.view->setFrame(CGRectMake(0, 40, 400, 300));
    root->addSubview(big.view);
    big.scrollTo(1'000);
    UITouchRouter router(root);
    router.tap({150, 60}); // the view's (150, 20): content (150, 1020), row 10, column 1
    EXPECT_EQ(big.recorder->selected, (std::vector<std::int64_t>{41}));
    router.tap({250, 60});
    EXPECT_EQ(big.recorder->selected, (std::vector<std::int64_t>{41, 42}));
    EXPECT_EQ(big.recorder->deselected, (std::vector<std::int64_t>{41})) << "one at a time";
    EXPECT_EQ(big.view->indexPathsForSelectedItems(), (std::vector<NSIndexPath>{{0, 42}}));
    big.expectCellsMatchItems();

    router.tap({97, 60});
    EXPECT_EQ(big.recorder->selected.size(), 2u) << "a tap in a gap selects nothing";
    // Dragging up by 100 points scrolls the content by the same amount, from 1,000 to 1,100, and
    // must not end as a tap on the item under the finger.
    router.press({150, 200});
    router.move({150, 100});
    router.release({150, 100});
    EXPECT_EQ(big.recorder->selected.size(), 2u) << "a drag is no tap";
    EXPECT_EQ(big.view->contentOffset().y, 1'100);

    // Turning this on keeps the existing selection, so item 42 is still selected when 44 joins it.
    big.view->setAllowsMultipleSelection(true);
    router.tap({50, 60}); // scrolled by the drag: content (50, 1120), row 11
    EXPECT_EQ(big.view->indexPathsForSelectedItems(), (std::vector<NSIndexPath>{{0, 42}, {0, 44}}));
    router.tap({50, 60});
    EXPECT_EQ(big.view->indexPathsForSelectedItems(), (std::vector<NSIndexPath>{{0, 42}}));
    EXPECT_EQ(big.recorder->deselected.back(), 44) << "a second tap takes it back out";
}

TEST(UICollectionView, TellsItsDelegateWhenTheVisibleItemsChange)
{
    Grid grid(1'000);
    // This one change comes from the layout pass in Grid's constructor.
    EXPECT_EQ(grid.recorder->visibleChanges, 1);
    // The view now ends at 303, short of the fourth row at 305. At offset 10 it ends at 310 and
    // that row appears.
    grid.scrollTo(3);
    EXPECT_EQ(grid.recorder->visibleChanges, 1) << "the same items, a little higher";
    grid.scrollTo(10);
    EXPECT_EQ(grid.recorder->visibleChanges, 2) << "a fourth row came in";
    grid.scrollTo(5'000);
    EXPECT_EQ(grid.recorder->visibleChanges, 3);
    grid.expectCellsMatchItems();
    // The reload shows the same items, so it must not count as a change. The count is next checked
    // after the view grows to 600 points, and that brings in the only new items.
    grid.view->reloadData();
    grid.view->layoutIfNeeded();
    grid.expectCellsMatchItems();
    grid.view->setFrame(CGRectMake(0, 0, 400, 600));
    grid.view->layoutIfNeeded();
    EXPECT_EQ(grid.recorder->visibleChanges, 4);
    grid.expectCellsMatchItems();
}

// Updates made above, in and below the visible rows, with and without keeping the visible items in place.
TEST(UICollectionView, UpdatesMoveCellsWithTheirItemsAndCanKeepTheFirstVisibleItemInPlace)
{
    struct Row {
        const char* name;
        std::function<void(std::vector<std::int64_t>&, UICollectionView&)> update;
        std::int64_t anchorId; // the item expected at the top left afterwards (kept in place)
        double shift;          // how far the content moves under the view (kept in place)
    };
    // Puts `n` new items into the data at `at` and returns their paths, which are indexes after
    // the insertion. The identifiers start at 10,000, clear of the original 0 to 999, so a cell on
    // the wrong item cannot match by chance.
    auto insertAt = [](std::vector<std::int64_t>& ids, std::int64_t at, std::int64_t n) {
        ids.insert(ids.begin() + at, std::size_t(n), -1);
        std::vector<NSIndexPath> paths;
        for (std::int64_t i = 0; i < n; ++i) {
            ids[std::size_t(at + i)] = 10'000 + at + i;
            paths.push_back({0, at + i});
        }
        return paths;
    };
    const Row rows[] = {
        {"two rows inserted above", [&](auto& ids, auto& view) { view.insertItemsAtIndexPaths(insertAt(ids, 0, 8)); },
         200, 200},
        {"a row deleted above",
         [](auto& ids, auto& view) {
             ids.erase(ids.begin() + 10, ids.begin() + 14);
             view.deleteItemsAtIndexPaths({{0, 10}, {0, 11}, {0, 12}, {0, 13}});
         },
         200, -100},
        {"three inserted above: the anchor moves a column, not a row",
         [&](auto& ids, auto& view) { view.insertItemsAtIndexPaths(insertAt(ids, 50, 3)); }, 200, 0},
        {"the anchor deleted: the next one takes its place",
         [](auto& ids, auto& view) {
             ids.erase(ids.begin() + 200);
             view.deleteItemsAtIndexPaths({{0, 200}});
         },
         201, 0},
        {"an item moved from above to below",
         [](auto& ids, auto& view) {
             const auto id = ids[0];
             ids.erase(ids.begin());
             ids.insert(ids.begin() + 500, id);
             // The destination is the index after the move. Items 1 to 500 each step back by one,
             // which puts item 200 at index 199, the end of row 49, and so one row higher.
             view.moveItemAtIndexPath({0, 0}, {0, 500});
         },
         200, -100},
        {"a batch: four removed above, eight inserted below, two reloaded in view",
         [&](auto& ids, auto& view) {
             view.performBatchUpdates([&] {
                 ids.erase(ids.begin(), ids.begin() + 4);
                 view.deleteItemsAtIndexPaths({{0, 0}, {0, 1}, {0, 2}, {0, 3}});
                 const auto paths = insertAt(ids, 600, 8);
                 view.insertItemsAtIndexPaths(paths);
                 // The data is already four items shorter, so new index 201 is old index 205. The
                 // reload below names the old indexes, as the deletes in a batch do, while inserts
                 // name new ones.
                 ids[201] = 20'000;
                 ids[202] = 20'001;
                 view.reloadItemsAtIndexPaths({{0, 205}, {0, 206}});
             });
         },
         200, -100},
        {"counts that do not add up: reloaded as a whole",
         [](auto& ids, auto& view) {
             // Four items leave the data but the view is told of one, so the update cannot be
             // applied step by step.
             ids.erase(ids.begin(), ids.begin() + 4);
             view.deleteItemsAtIndexPaths({{0, 0}});
         },
         -1, 0},
        {"an index past the end: reloaded as a whole",
         [](auto& ids, auto& view) {
             ids.push_back(30'000);
             // Here the counts agree, one item more on each side, and only the index is out of
             // range.
             view.insertItemsAtIndexPaths({{0, 5'000}});
         },
         -1, 0},
    };
    for (const bool keep : {true, false}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << (keep ? ", kept in place" : ", offset kept"));
            Grid grid(0);
            grid.source->ids = range(0, 999);
            grid.view->reloadData();
            grid.view->setKeepsVisibleItemsInPlace(keep);
            grid.scrollTo(5'005); // row 50 at the very top: item 200 first
            grid.view->selectItemAtIndexPath({0, 207});
            // Holding the cell keeps it alive, so the comparison below is between the same object
            // and not a new one at a reused address.
            const auto before = grid.view->cellForItemAtIndexPath({0, 207});
            ASSERT_EQ(grid.visibleItems().front(), 200);

            row.update(grid.source->ids, *grid.view);
            // There is no layout pass between the update and this check, so the cells must be
            // right as soon as the update returns.
            grid.expectCellsMatchItems();
            // After a whole reload only the match between cells and data is checked, not the
            // selection or the offset.
            if (row.anchorId < 0) {
                continue;
            }
            const auto selected = grid.view->indexPathsForSelectedItems();
            ASSERT_EQ(selected.size(), 1u);
            EXPECT_EQ(grid.source->idAt(selected[0].item), 207) << "the selection follows its item";
            // With the offset kept, the item may have moved out of view and have no cell: two rows
            // inserted above put item 207 at index 215, whose row starts at 5,305, just where the
            // view ends. With items kept in place it must still have one.
            if (const auto cell = grid.view->cellForItemAtIndexPath(selected[0]); cell || keep) {
                EXPECT_EQ(cell, before) << "and so does its cell";
            }
            if (keep) {
                EXPECT_EQ(grid.view->contentOffset().y, 5'005 + row.shift);
                const auto& ids = grid.source->ids;
                const auto anchor = std::find(ids.begin(), ids.end(), row.anchorId) - ids.begin();
                EXPECT_EQ(grid.view->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(anchor, 0))
                              .frame.minY(),
                          grid.view->contentOffset().y)
                    << "the anchor at the top of the view";
            } else {
                EXPECT_EQ(grid.view->contentOffset().y, 5'005);
            }
        }
    }
}

TEST(UICollectionView, RandomUpdatesKeepEveryCellOnItsItem)
{
    // The seed goes into the trace, so a failing run can be repeated with the same updates.
    const unsigned seed = testSeed();
    SCOPED_TRACE(replayTrace(seed));
    std::mt19937 random(seed);
    Grid grid(0);
    grid.source->ids = range(0, 299);
    grid.view->reloadData();
    grid.view->setKeepsVisibleItemsInPlace(true);
    grid.scrollTo(2'000);
    // New identifiers start above the initial 0 to 299 and only go up, so no two items ever share
    // one.
    std::int64_t nextId = 1'000;
    for (int round = 0; round < 200; ++round) {
        auto& ids = grid.source->ids;
        grid.view->performBatchUpdates([&] {
            // Deletes name old indexes: gather them first, then remove from the back.
            std::set<std::int64_t> gone;
            const int deletes = int(random() % 4);
            for (int i = 0; i < deletes && !ids.empty(); ++i) {
                gone.insert(std::int64_t(random() % ids.size()));
            }
            std::vector<NSIndexPath> paths;
            // Going from the highest index down keeps the remaining old indexes valid: removing 7
            // before 3 leaves 3 where it was.
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                ids.erase(ids.begin() + *it);
                paths.push_back({0, *it});
            }
            grid.view->deleteItemsAtIndexPaths(paths);
            // Inserts name new indexes, ascending.
            std::set<std::int64_t> added;
            const int inserts = int(random() % 4);
            for (int i = 0; i < inserts; ++i) {
                // The bound grows with the indexes already picked, so inserting in ascending order
                // never passes the end. With 300 items the first pick is at most 300 and the
                // second at most 301, and 301 is valid once 300 has been filled.
                added.insert(std::int64_t(random() % (ids.size() + added.size() + 1)));
            }
            paths.clear();
            for (const auto at : added) {
                ids.insert(ids.begin() + at, nextId++);
                paths.push_back({0, at});
            }
            grid.view->insertItemsAtIndexPaths(paths);
        });
        if (random() % 5 == 0) {
            // About 300 items make 7,500 points of content, so some of these offsets lie beyond
            // the last full screen.
            grid.scrollTo(double(random() % 8'000));
        }
        grid.expectCellsMatchItems();
        // Stops at the first bad round, because later rounds build on its state and would only
        // repeat the failure.
        if (testing::Test::HasFailure()) {
            FAIL() << "round " << round;
        }
    }
}
