#include "UIKit/UICollectionView.hpp"

#include <Foundation/FatalError.hpp>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Where an item that was at `old` is now, given the old indexes that left (sorted) and the new indexes
// that arrived (sorted): its place among the items that stayed, counted over the arrivals.
std::int64_t survivorPosition(std::int64_t old, const std::vector<std::int64_t>& left)
{
    return old - (std::lower_bound(left.begin(), left.end(), old) - left.begin());
}

std::int64_t newIndexOfSurvivor(std::int64_t position, const std::vector<std::int64_t>& arrived)
{
    std::int64_t index = position;
    for (const std::int64_t a : arrived) {
        if (a > index) {
            break;
        }
        ++index;
    }
    return index;
}

} // namespace

UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout) : UIScrollView(frame)
{
    // A grid shows only what is inside it; cells half scrolled out are cut at its edges.
    setClipsToBounds(true);
    setCollectionViewLayout(std::move(layout));
}

UICollectionView::~UICollectionView()
{
    if (layout_ && layout_->collectionView_ == this) {
        layout_->collectionView_ = nullptr;
    }
}

void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout)
{
    if (!layout) {
        vistello::fatalError("a collection view needs a layout");
    }
    if (layout_ && layout_->collectionView_ == this) {
        layout_->collectionView_ = nullptr;
    }
    layout_ = std::move(layout);
    layout_->collectionView_ = this;
    layoutInvalidated();
}

void UICollectionView::setDataSource(const std::shared_ptr<UICollectionViewDataSource>& dataSource)
{
    dataSource_ = dataSource;
    reloadData();
}

void UICollectionView::setDelegate(const std::shared_ptr<UICollectionViewDelegate>& delegate)
{
    delegate_ = delegate;
    UIScrollView::setDelegate(delegate);
}

void UICollectionView::registerClassForCellWithReuseIdentifier(
    std::function<std::shared_ptr<UICollectionViewCell>()> make, const std::string& identifier)
{
    factories_[identifier] = std::move(make);
}

std::shared_ptr<UICollectionViewCell>
UICollectionView::dequeueReusableCellWithReuseIdentifier(const std::string& identifier, const NSIndexPath&)
{
    auto& queue = queues_[identifier];
    if (!queue.empty()) {
        auto cell = std::move(queue.back());
        queue.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    const auto factory = factories_.find(identifier);
    if (factory == factories_.end() || !factory->second) {
        vistello::fatalError("no cell was registered for the reuse identifier \"" + identifier + "\"");
    }
    auto cell = factory->second();
    if (!cell) {
        vistello::fatalError("the cell made for the reuse identifier \"" + identifier + "\" is null");
    }
    cell->reuseIdentifier_ = identifier;
    cell->setHidden(true);
    cell->addSubview(cell->contentView_);
    addSubview(cell);
    return cell;
}

void UICollectionView::readItemCount() const
{
    reloadPending_ = false;
    const auto source = dataSource_.lock();
    // Made shared and never const: the data source is handed the view it serves.
    items_ = source ? std::max<std::int64_t>(
                          0, source->collectionViewNumberOfItemsInSection(const_cast<UICollectionView&>(*this), 0))
                    : 0;
}

std::int64_t UICollectionView::numberOfItemsInSection(std::int64_t section) const
{
    if (section != 0) {
        return 0;
    }
    if (reloadPending_) {
        readItemCount();
    }
    return items_;
}

void UICollectionView::reloadData()
{
    reloadPending_ = true;
    layoutStale_ = true;
    setNeedsLayout();
}

void UICollectionView::layoutInvalidated()
{
    layoutStale_ = true;
    setNeedsLayout();
}

void UICollectionView::layoutSubviews()
{
    tile();
}

void UICollectionView::enqueue(std::int64_t item, const std::shared_ptr<UICollectionViewCell>& cell, bool tellDelegate)
{
    cell->setHidden(true);
    cell->setHighlighted(false);
    if (cell->reuseIdentifier_.empty()) {
        // Not made through the queue: nothing would hand it out again.
        cell->removeFromSuperview();
    } else {
        queues_[cell->reuseIdentifier_].push_back(cell);
    }
    if (tellDelegate) {
        if (auto d = delegate()) {
            d->collectionViewDidEndDisplayingCell(*this, *cell, NSIndexPath::indexPathForItem(item, 0));
        }
    }
}

void UICollectionView::tile()
{
    if (tiling_) {
        return;
    }
    tiling_ = true;
    const auto d = delegate();
    // Told after the pass, so that a delegate that updates the view finds it consistent.
    std::vector<std::pair<std::int64_t, std::shared_ptr<UICollectionViewCell>>> ended;
    std::vector<std::pair<std::int64_t, std::shared_ptr<UICollectionViewCell>>> shown;
    if (reloadPending_) {
        readItemCount();
        for (auto& [item, cell] : visible_) {
            enqueue(item, cell, false);
            ended.emplace_back(item, cell);
        }
        visible_.clear();
        selected_.erase(selected_.lower_bound(items_), selected_.end());
        layoutStale_ = true;
    }
    if (layoutStale_ || preparedWidth_ != bounds().width()) {
        layoutStale_ = false;
        preparedWidth_ = bounds().width();
        layout_->prepareLayout();
        setContentSize(layout_->collectionViewContentSize());
    }
    const auto wanted = layout_->layoutAttributesForElementsInRect(bounds());
    std::map<std::int64_t, CGRect> frames;
    for (const auto& attributes : wanted) {
        if (attributes.indexPath.section == 0 && attributes.indexPath.item >= 0 && attributes.indexPath.item < items_) {
            frames.emplace(attributes.indexPath.item, attributes.frame);
        }
    }
    // Cells leave before new ones are asked for, so the new ones reuse them: never more cells than fit.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!frames.contains(it->first)) {
            enqueue(it->first, it->second, false);
            ended.emplace_back(it->first, it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    const auto source = dataSource_.lock();
    for (const auto& [item, frame] : frames) {
        auto found = visible_.find(item);
        if (found != visible_.end()) {
            if (found->second->frame() != frame) {
                found->second->setFrame(frame);
            }
            continue;
        }
        if (!source) {
            break;
        }
        auto cell = source->collectionViewCellForItemAtIndexPath(*this, NSIndexPath::indexPathForItem(item, 0));
        if (!cell) {
            continue;
        }
        if (cell->superview().get() != this) {
            addSubview(cell);
        }
        if (cell->contentView_->superview().get() != cell.get()) {
            cell->addSubview(cell->contentView_);
        }
        cell->setFrame(frame);
        cell->setSelected(selected_.contains(item));
        cell->setHidden(false);
        visible_[item] = cell;
        shown.emplace_back(item, cell);
    }
    tiling_ = false;
    if (d) {
        for (const auto& [item, cell] : ended) {
            d->collectionViewDidEndDisplayingCell(*this, *cell, NSIndexPath::indexPathForItem(item, 0));
        }
        for (const auto& [item, cell] : shown) {
            d->collectionViewWillDisplayCell(*this, *cell, NSIndexPath::indexPathForItem(item, 0));
        }
    }
    std::vector<std::int64_t> now;
    now.reserve(visible_.size());
    for (const auto& entry : visible_) {
        now.push_back(entry.first);
    }
    if (now != reportedVisible_) {
        reportedVisible_ = std::move(now);
        if (d) {
            d->collectionViewVisibleItemsDidChange(*this);
        }
    }
}

void UICollectionView::performBatchUpdates(const std::function<void()>& updates,
                                           const std::function<void(bool)>& completion)
{
    ++batchDepth_;
    if (updates) {
        updates();
    }
    --batchDepth_;
    if (batchDepth_ == 0) {
        applyUpdates(std::exchange(pending_, {}));
    }
    if (completion) {
        completion(true);
    }
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths)
{
    for (const auto& path : indexPaths) {
        pending_.push_back({Update::Kind::insert, -1, path.section == 0 ? path.item : -1});
    }
    if (batchDepth_ == 0) {
        applyUpdates(std::exchange(pending_, {}));
    }
}

void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths)
{
    for (const auto& path : indexPaths) {
        pending_.push_back({Update::Kind::remove, path.section == 0 ? path.item : -1, -1});
    }
    if (batchDepth_ == 0) {
        applyUpdates(std::exchange(pending_, {}));
    }
}

void UICollectionView::moveItemAtIndexPath(const NSIndexPath& from, const NSIndexPath& to)
{
    pending_.push_back({Update::Kind::move, from.section == 0 ? from.item : -1, to.section == 0 ? to.item : -1});
    if (batchDepth_ == 0) {
        applyUpdates(std::exchange(pending_, {}));
    }
}

void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths)
{
    for (const auto& path : indexPaths) {
        pending_.push_back({Update::Kind::reload, path.section == 0 ? path.item : -1, -1});
    }
    if (batchDepth_ == 0) {
        applyUpdates(std::exchange(pending_, {}));
    }
}

void UICollectionView::applyUpdates(std::vector<Update> updates)
{
    if (updates.empty()) {
        return;
    }
    if (reloadPending_) {
        // Nothing was shown from the old items yet: the reload due already covers these.
        tile();
        return;
    }
    const std::int64_t oldCount = items_;
    const auto source = dataSource_.lock();
    const std::int64_t newCount =
        source ? std::max<std::int64_t>(0, source->collectionViewNumberOfItemsInSection(*this, 0)) : 0;

    std::set<std::int64_t> left;    // old indexes deleted or moved away
    std::set<std::int64_t> deleted; // old indexes gone for good
    std::set<std::int64_t> arrived; // new indexes inserted or moved to
    std::set<std::int64_t> reloaded;
    std::map<std::int64_t, std::int64_t> moves;
    bool valid = true;
    for (const auto& u : updates) {
        const bool fromOk = u.from >= 0 && u.from < oldCount;
        const bool toOk = u.to >= 0 && u.to < newCount;
        switch (u.kind) {
        case Update::Kind::insert:
            valid = valid && toOk && arrived.insert(u.to).second;
            break;
        case Update::Kind::remove:
            valid = valid && fromOk && left.insert(u.from).second;
            deleted.insert(u.from);
            break;
        case Update::Kind::move:
            valid = valid && fromOk && toOk && left.insert(u.from).second && arrived.insert(u.to).second;
            moves[u.from] = u.to;
            break;
        case Update::Kind::reload:
            valid = valid && fromOk;
            reloaded.insert(u.from);
            break;
        }
    }
    valid = valid &&
            newCount == oldCount - static_cast<std::int64_t>(left.size()) + static_cast<std::int64_t>(arrived.size());
    if (!valid) {
        reloadData();
        tile();
        return;
    }
    const std::vector<std::int64_t> leftSorted(left.begin(), left.end());
    const std::vector<std::int64_t> arrivedSorted(arrived.begin(), arrived.end());
    auto newIndex = [&](std::int64_t old) -> std::optional<std::int64_t> {
        if (deleted.contains(old)) {
            return std::nullopt;
        }
        if (const auto move = moves.find(old); move != moves.end()) {
            return move->second;
        }
        return newIndexOfSurvivor(survivorPosition(old, leftSorted), arrivedSorted);
    };

    // The first visible item, and how far below the top of the view it starts. Should it leave, the
    // first item after it that stays takes its place.
    std::optional<std::int64_t> anchor;
    double anchorDelta = 0;
    if (keepsVisibleItemsInPlace_ && !visible_.empty()) {
        const auto& [item, cell] = *visible_.begin();
        anchorDelta = cell->frame().minY() - contentOffset().y;
        if (!left.contains(item)) {
            anchor = newIndex(item);
        } else if (newCount > 0) {
            anchor = std::min(newCount - 1, newIndexOfSurvivor(survivorPosition(item, leftSorted), arrivedSorted));
        }
    }

    std::vector<std::pair<std::int64_t, std::shared_ptr<UICollectionViewCell>>> ended;
    std::map<std::int64_t, std::shared_ptr<UICollectionViewCell>> remapped;
    for (auto& [item, cell] : visible_) {
        const auto to = newIndex(item);
        if (!to || reloaded.contains(item)) {
            enqueue(item, cell, false);
            ended.emplace_back(item, cell);
        } else {
            remapped[*to] = cell;
        }
    }
    visible_ = std::move(remapped);
    std::set<std::int64_t> selection;
    for (const std::int64_t item : selected_) {
        if (const auto to = newIndex(item)) {
            selection.insert(*to);
        }
    }
    selected_ = std::move(selection);
    items_ = newCount;

    layoutStale_ = false;
    preparedWidth_ = bounds().width();
    layout_->prepareLayout();
    setContentSize(layout_->collectionViewContentSize());
    if (anchor) {
        const CGRect frame =
            layout_->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(*anchor, 0)).frame;
        setContentOffset(clampedContentOffset({contentOffset().x, frame.minY() - anchorDelta}));
    }
    if (auto d = delegate()) {
        for (const auto& [item, cell] : ended) {
            d->collectionViewDidEndDisplayingCell(*this, *cell, NSIndexPath::indexPathForItem(item, 0));
        }
    }
    tile();
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const
{
    std::vector<NSIndexPath> paths;
    paths.reserve(visible_.size());
    for (const auto& entry : visible_) {
        paths.push_back(NSIndexPath::indexPathForItem(entry.first, 0));
    }
    return paths;
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const
{
    std::vector<std::shared_ptr<UICollectionViewCell>> cells;
    cells.reserve(visible_.size());
    for (const auto& entry : visible_) {
        cells.push_back(entry.second);
    }
    return cells;
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(const NSIndexPath& indexPath) const
{
    if (indexPath.section != 0) {
        return nullptr;
    }
    const auto found = visible_.find(indexPath.item);
    return found != visible_.end() ? found->second : nullptr;
}

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint point) const
{
    for (const auto& attributes : layout_->layoutAttributesForElementsInRect({point, {0.001, 0.001}})) {
        if (attributes.frame.contains(point) && attributes.indexPath.item < numberOfItemsInSection(0)) {
            return attributes.indexPath;
        }
    }
    return std::nullopt;
}

UICollectionViewLayoutAttributes
UICollectionView::layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const
{
    return layout_->layoutAttributesForItemAtIndexPath(indexPath);
}

void UICollectionView::scrollToItemAtIndexPath(const NSIndexPath& indexPath)
{
    if (reloadPending_ || layoutStale_) {
        tile();
    }
    const CGRect frame = layout_->layoutAttributesForItemAtIndexPath(indexPath).frame;
    if (frame.width() > 0) {
        scrollRectToVisible(frame);
    }
}

void UICollectionView::setAllowsSelection(bool allows)
{
    allowsSelection_ = allows;
    if (!allows) {
        for (const std::int64_t item : std::set<std::int64_t>(selected_)) {
            deselectItemAtIndexPath(NSIndexPath::indexPathForItem(item, 0));
        }
    }
}

std::vector<NSIndexPath> UICollectionView::indexPathsForSelectedItems() const
{
    std::vector<NSIndexPath> paths;
    paths.reserve(selected_.size());
    for (const std::int64_t item : selected_) {
        paths.push_back(NSIndexPath::indexPathForItem(item, 0));
    }
    return paths;
}

void UICollectionView::selectItemAtIndexPath(const NSIndexPath& indexPath)
{
    if (!allowsSelection_ || indexPath.section != 0 || indexPath.item < 0 ||
        indexPath.item >= numberOfItemsInSection(0)) {
        return;
    }
    if (!allowsMultipleSelection_) {
        for (const std::int64_t item : std::set<std::int64_t>(selected_)) {
            if (item != indexPath.item) {
                deselectItemAtIndexPath(NSIndexPath::indexPathForItem(item, 0));
            }
        }
    }
    selected_.insert(indexPath.item);
    if (auto cell = cellForItemAtIndexPath(indexPath)) {
        cell->setSelected(true);
    }
}

void UICollectionView::deselectItemAtIndexPath(const NSIndexPath& indexPath)
{
    if (indexPath.section != 0 || selected_.erase(indexPath.item) == 0) {
        return;
    }
    if (auto cell = cellForItemAtIndexPath(indexPath)) {
        cell->setSelected(false);
    }
}

void UICollectionView::userSelect(std::int64_t item)
{
    const auto path = NSIndexPath::indexPathForItem(item, 0);
    const auto d = delegate();
    if (allowsMultipleSelection_ && selected_.contains(item)) {
        deselectItemAtIndexPath(path);
        if (d) {
            d->collectionViewDidDeselectItemAtIndexPath(*this, path);
        }
        return;
    }
    std::vector<std::int64_t> dropped;
    if (!allowsMultipleSelection_) {
        for (const std::int64_t other : selected_) {
            if (other != item) {
                dropped.push_back(other);
            }
        }
    }
    selectItemAtIndexPath(path);
    if (d) {
        for (const std::int64_t other : dropped) {
            d->collectionViewDidDeselectItemAtIndexPath(*this, NSIndexPath::indexPathForItem(other, 0));
        }
        d->collectionViewDidSelectItemAtIndexPath(*this, path);
    }
}

void UICollectionView::touchEnded(CGPoint point)
{
    const bool drag = touchWasDrag();
    UIScrollView::touchEnded(point);
    if (drag || !allowsSelection_) {
        return;
    }
    if (const auto path = indexPathForItemAtPoint(point)) {
        userSelect(path->item);
    }
}

std::size_t UICollectionView::cellCount() const
{
    std::size_t count = visible_.size();
    for (const auto& [identifier, queue] : queues_) {
        count += queue.size();
    }
    return count;
}
