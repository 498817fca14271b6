#pragma once

#include "UIKit/NSIndexPath.hpp"
#include "UIKit/UICollectionViewCell.hpp"
#include "UIKit/UICollectionViewLayout.hpp"
#include "UIKit/UIScrollView.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class UICollectionView;

// Says how many items there are and makes the cell for one; held weakly by the collection view.
class UICollectionViewDataSource {
public:
    virtual ~UICollectionViewDataSource() = default;
    virtual std::int64_t collectionViewNumberOfItemsInSection(UICollectionView& collectionView,
                                                              std::int64_t section) = 0;
    // Usually a cell from `dequeueReusableCellWithReuseIdentifier`, filled for `indexPath`.
    virtual std::shared_ptr<UICollectionViewCell>
    collectionViewCellForItemAtIndexPath(UICollectionView& collectionView, const NSIndexPath& indexPath) = 0;
};

// Told of selection and of cells coming into and going out of view; held weakly.
class UICollectionViewDelegate : public UIScrollViewDelegate {
public:
    virtual void collectionViewDidSelectItemAtIndexPath(UICollectionView&, const NSIndexPath&) {}
    virtual void collectionViewDidDeselectItemAtIndexPath(UICollectionView&, const NSIndexPath&) {}
    virtual void collectionViewWillDisplayCell(UICollectionView&, UICollectionViewCell&, const NSIndexPath&) {}
    virtual void collectionViewDidEndDisplayingCell(UICollectionView&, UICollectionViewCell&, const NSIndexPath&) {}
    // The set of visible items changed (after a scroll, a resize or an update): the moment to start
    // preparing what comes into view and stop preparing what left it. Ours: the platform leaves a grid to
    // work it out from every scroll.
    virtual void collectionViewVisibleItemsDidChange(UICollectionView&) {}
};

// A scrolling grid of cells placed by a layout. Only the items in view have cells: each layout pass asks
// the layout for the items in the visible rectangle, hands back the cells that left it to their reuse
// queue and asks the data source for the cells that entered, so a million items cost what a screenful
// does. Cells waiting for reuse stay hidden subviews, so a touch that began on a cell that scrolled away
// still reaches the collection view.
//
// One section. Updates (`insertItemsAtIndexPaths`, ... inside `performBatchUpdates`, or alone) are made
// after the data source has changed; deletes and reloads name items as they were, inserts as they are
// now, moves both. They are applied in place: cells and the selection follow their items. An update the
// counts do not add up for (the data source has more or fewer items than the update says) is taken as
// `reloadData`, where the platform would stop the program. Main thread only.
class UICollectionView : public UIScrollView {
public:
    explicit UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout);
    ~UICollectionView() override;

    const std::shared_ptr<UICollectionViewLayout>& collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout);

    std::shared_ptr<UICollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<UICollectionViewDataSource>& dataSource);
    std::shared_ptr<UICollectionViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UICollectionViewDelegate>& delegate);

    // Cells for `identifier` are made by `make` when none waits for reuse.
    void registerClassForCellWithReuseIdentifier(std::function<std::shared_ptr<UICollectionViewCell>()> make,
                                                 const std::string& identifier);
    template <class Cell> void registerClassForCellWithReuseIdentifier(const std::string& identifier)
    {
        registerClassForCellWithReuseIdentifier([] { return std::make_shared<Cell>(); }, identifier);
    }
    // A waiting cell for `identifier` (prepared for reuse) or a new one; an identifier never registered
    // stops the program, a programming error.
    std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier(const std::string& identifier,
                                                                                 const NSIndexPath& indexPath);

    // The item count as last read from the data source (read now when a reload is due).
    std::int64_t numberOfSections() const { return 1; }
    std::int64_t numberOfItemsInSection(std::int64_t section) const;
    // Reads the items again at the next layout pass; every cell goes back to its queue.
    void reloadData();

    void performBatchUpdates(const std::function<void()>& updates, const std::function<void(bool)>& completion = {});
    void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    void moveItemAtIndexPath(const NSIndexPath& from, const NSIndexPath& to);
    void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths);
    // Ours: with it, updates keep the first visible item where it was on the screen (the content moves
    // under the view by what was inserted or removed above it); without (the platform's way), the offset
    // stays as it is.
    bool keepsVisibleItemsInPlace() const { return keepsVisibleItemsInPlace_; }
    void setKeepsVisibleItemsInPlace(bool keep) { keepsVisibleItemsInPlace_ = keep; }

    // In item order.
    std::vector<NSIndexPath> indexPathsForVisibleItems() const;
    std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells() const;
    // The cell showing `indexPath`, or null when it is not in view.
    std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(const NSIndexPath& indexPath) const;
    // The item under `point` (content coordinates), or none.
    std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint point) const;
    UICollectionViewLayoutAttributes layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const;
    // Scrolls the least that shows the whole item.
    void scrollToItemAtIndexPath(const NSIndexPath& indexPath);

    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows);
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool allows) { allowsMultipleSelection_ = allows; }
    // In item order.
    std::vector<NSIndexPath> indexPathsForSelectedItems() const;
    // From code: the delegate is not told (as on the platform).
    void selectItemAtIndexPath(const NSIndexPath& indexPath);
    void deselectItemAtIndexPath(const NSIndexPath& indexPath);

    // Cells this view holds, in view and waiting for reuse.
    std::size_t cellCount() const;

    void layoutSubviews() override;
    void touchEnded(CGPoint point) override;

    std::string className() const override { return "UICollectionView"; }

private:
    friend class UICollectionViewLayout;
    struct Update {
        enum class Kind { insert, remove, move, reload } kind;
        std::int64_t from; // old index (remove, move, reload)
        std::int64_t to;   // new index (insert, move)
    };

    void layoutInvalidated();
    void readItemCount() const;
    void tile();
    void enqueue(std::int64_t item, const std::shared_ptr<UICollectionViewCell>& cell, bool tellDelegate);
    void applyUpdates(std::vector<Update> updates);
    void userSelect(std::int64_t item);

    std::shared_ptr<UICollectionViewLayout> layout_;
    std::weak_ptr<UICollectionViewDataSource> dataSource_;
    std::weak_ptr<UICollectionViewDelegate> delegate_;
    std::unordered_map<std::string, std::function<std::shared_ptr<UICollectionViewCell>()>> factories_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<UICollectionViewCell>>> queues_;
    // Visible items and their cells, in item order.
    std::map<std::int64_t, std::shared_ptr<UICollectionViewCell>> visible_;
    std::set<std::int64_t> selected_;
    mutable std::int64_t items_ = 0;
    mutable bool reloadPending_ = true;
    bool layoutStale_ = true;
    double preparedWidth_ = -1;
    bool tiling_ = false;
    // The visible items the delegate last heard of.
    std::vector<std::int64_t> reportedVisible_;
    int batchDepth_ = 0;
    std::vector<Update> pending_;
    bool keepsVisibleItemsInPlace_ = false;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
};
