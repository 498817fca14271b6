/*
 * Shows one album as a scrolling grid of square thumbnails, tying each on-screen cell to at most
 * one live image request. The collection view asks for cells by position; configure reads the
 * asset there, starts a request under a fresh token, and deliver puts the result in the cell if
 * that token still stands. Scrolling moves a window of pre-cached assets through recache, while
 * replacing the album or changing the thumbnail size empties it. The cells' tokens, the cached
 * window and the thumbnail size are plain shared state, so deliveries are brought to the main
 * thread before they touch a cell. A grid has to be held by a shared_ptr, as make does, because
 * the image callbacks reach it through a weak pointer.
 */
#include "AssetGrid.hpp"

#include "Foundation/Dispatch.hpp"
#include "UIKit/UIColor.hpp"

#include <algorithm>
#include <cmath>
#include <set>

using vistello::DispatchQueue;
using vistello::isMainThread;

using namespace Fotavia;

namespace {

constexpr const char* kCellIdentifier = "thumbnail";
// Past this many pixels a cell would show a 256-pixel thumbnail visibly soft.
constexpr double kLargeCellPixels = 320;
// Side of the square mark, in points.
constexpr double kFavouriteMark = 10;

} // namespace

// The image view is added before the mark, so the mark is drawn over the picture.
AssetGridCell::AssetGridCell() : imageView_(std::make_shared<UIImageView>()), favourite_(std::make_shared<UIView>())
{
    setBackgroundColor(UIColor::colorWithRed(0.18, 0.18, 0.2, 1));
    imageView_->setContentMode(UIViewContentMode::scaleAspectFill);
    // Aspect fill scales a non-square picture beyond the square; without clipping it would spill
    // over the neighbouring cells.
    imageView_->setClipsToBounds(true);
    contentView()->addSubview(imageView_);
    favourite_->setBackgroundColor(UIColor::colorWithRed(0.95, 0.25, 0.35, 1));
    favourite_->setHidden(true);
    contentView()->addSubview(favourite_);
}

void AssetGridCell::layoutSubviews()
{
    UICollectionViewCell::layoutSubviews();
    const CGRect bounds = contentView()->bounds();
    imageView_->setFrame(bounds);
    // Bottom right corner, 4 points in from both edges: in a 144-point cell the mark starts at 144
    // - 10 - 4 = 130 and ends at 140.
    favourite_->setFrame({{bounds.size.width - kFavouriteMark - 4, bounds.size.height - kFavouriteMark - 4},
                          {kFavouriteMark, kFavouriteMark}});
}

// The data source and delegate are set here and not in the constructor, since no shared_ptr to the
// grid exists until make_shared returns.
std::shared_ptr<AssetGrid> AssetGrid::make(std::shared_ptr<PhotoLibraryImageManager> imageManager, double scale)
{
    auto grid = std::make_shared<AssetGrid>(std::move(imageManager), scale);
    grid->view_->setDataSource(grid);
    grid->view_->setDelegate(grid);
    return grid;
}

// The view is built from layout_, which works because the class declares layout_ before view_;
// members are initialised in declaration order, whatever the order written here.
AssetGrid::AssetGrid(std::shared_ptr<PhotoLibraryImageManager> imageManager, double scale)
    : imageManager_(std::move(imageManager)), layout_(std::make_shared<UICollectionViewFlowLayout>()),
      view_(std::make_shared<UICollectionView>(CGRect{}, layout_)), scale_(scale),
      options_(std::make_shared<PHImageRequestOptions>())
{
    // Degraded first when the final thumbnail is not at hand; never the network.
    options_->setDeliveryMode(PHImageRequestOptionsDeliveryMode::opportunistic);
    options_->setNetworkAccessAllowed(false);
    layout_->setMinimumLineSpacing(kSpacing);
    layout_->setMinimumInteritemSpacing(kSpacing);
    layout_->setItemSize({kCellPoints, kCellPoints});
    view_->setBackgroundColor(UIColor::colorWithRed(0.08, 0.08, 0.09, 1));
    view_->setKeepsVisibleItemsInPlace(true);
    view_->registerClassForCellWithReuseIdentifier<AssetGridCell>(kCellIdentifier);
}

AssetGrid::~AssetGrid()
{
    // Callbacks still on their way find their weak grid pointer expired; cancelling spares the
    // image manager work for cells nobody will fill.
    for (const auto& cell : view_->visibleCells()) {
        cancel(static_cast<AssetGridCell&>(*cell));
    }
    stopCachingAll();
}

// Requests and caching for the old album end while the view still lists its cells and
// cachedAssets_ still holds what was started. With no album the data source reports zero items, so
// the reload empties the grid.
void AssetGrid::setAlbum(std::optional<Album> album)
{
    for (const auto& cell : view_->visibleCells()) {
        cancel(static_cast<AssetGridCell&>(*cell));
    }
    stopCachingAll();
    album_ = std::move(album);
    view_->reloadData();
    view_->setContentOffset({0, 0});
    view_->setNeedsLayout();
}

void AssetGrid::update(const Album& album, const std::optional<Album::ContentChangeDetails>& details)
{
    // Read before album_ is replaced: firstVisibleAsset looks the visible position up in album_,
    // and in the new album that position may hold another asset.
    const auto top = firstVisibleAsset();
    // Set before the view is told of the change, because the data source must already answer with
    // the new count when the view asks.
    album_ = album;
    if (details) {
        // Deletions are positions in the old album and insertions positions in the new one, as a
        // batch update expects. Removing 0 from A B C and inserting 2 gives B C X: X is named by
        // where it ends up.
        view_->performBatchUpdates([&] {
            std::vector<NSIndexPath> removed;
            removed.reserve(details->removedIndexes.count());
            for (const auto position : details->removedIndexes) {
                removed.push_back(NSIndexPath::indexPathForItem(static_cast<std::int64_t>(position), 0));
            }
            std::vector<NSIndexPath> inserted;
            inserted.reserve(details->insertedIndexes.count());
            for (const auto position : details->insertedIndexes) {
                inserted.push_back(NSIndexPath::indexPathForItem(static_cast<std::int64_t>(position), 0));
            }
            view_->deleteItemsAtIndexPaths(removed);
            view_->insertItemsAtIndexPaths(inserted);
        });
    } else {
        // No details: shown afresh, scrolled to the asset that was on top if it is still there.
        const double offsetInRow = [&] {
            const auto visible = view_->indexPathsForVisibleItems();
            if (visible.empty()) {
                return 0.0;
            }
            // How far the top visible row is scrolled past its upper edge. With the offset at 300
            // and the row starting at 260 this is 40; if the asset's new row starts at 520, the
            // offset becomes 560 and the asset stays at the same height on screen.
            return view_->contentOffset().y - view_->layoutAttributesForItemAtIndexPath(visible.front()).frame.origin.y;
        }();
        view_->reloadData();
        // The layout takes the new count before any cell is made, so none is made at the old offset.
        layout_->prepareLayout();
        // Stays negative when there was no top asset or it is gone from the new album; the scroll
        // offset is then left alone here and merely clamped further down.
        std::int64_t position = -1;
        if (top && top->phasset() && album.fetchResult()) {
            position = album.fetchResult()->indexOfObject(top->phasset());
        }
        if (position >= 0) {
            const auto frame =
                view_->layoutAttributesForItemAtIndexPath(NSIndexPath::indexPathForItem(position, 0)).frame;
            view_->setContentOffset({0, frame.origin.y + offsetInRow});
        }
    }
    view_->layoutIfNeeded();
    if (!details) {
        // The restored offset can lie past the end of a shorter album. The clamp may move it, so a
        // second layout makes the cells for where it came to rest.
        view_->setContentOffset(view_->clampedContentOffset(view_->contentOffset()));
        view_->layoutIfNeeded();
    }
    // Cells that stayed show the same asset, but it may have changed (a favourite).
    for (const auto& indexPath : view_->indexPathsForVisibleItems()) {
        if (auto cell = std::static_pointer_cast<AssetGridCell>(view_->cellForItemAtIndexPath(indexPath))) {
            // For a cell whose asset is unchanged, configure refreshes the favourite mark and
            // returns early, so this pass does not restart its request.
            if (auto asset = album_->assets().safe(indexPath.item)) {
                configure(*cell, *asset);
            }
        }
    }
    // Insertions and removals shift positions, so what was cached at position i may now sit
    // elsewhere; each position in the window is read again.
    recache(false);
}

void AssetGrid::fitToWidth(double width)
{
    // Layout may call this repeatedly with the same width; a width of zero or less comes before
    // the view has a size and is ignored.
    if (width == fittedWidth_ || width <= 0) {
        return;
    }
    fittedWidth_ = width;
    // N columns need N cells and N - 1 gaps, hence the spacing added to the width. For 1024
    // points: floor(1026 / 130) = 7 columns, then floor((1024 - 12) / 7) = 144 points a side. A
    // view narrower than one cell still gets one column.
    const double columns = std::max(1.0, std::floor((width + kSpacing) / (kCellPoints + kSpacing)));
    const double side = std::max(1.0, std::floor((width - (columns - 1) * kSpacing) / columns));
    layout_->setItemSize({side, side});
    // The choice depends on real pixels: 144 points at scale 2 are 288 pixels and keep the 256
    // size, at scale 3 they are 432 and take 512.
    const double pixels = side * scale_ > kLargeCellPixels ? 512 : 256;
    if (pixels != thumbnailSize_.width) {
        // What was cached is for the other size.
        stopCachingAll();
        thumbnailSize_ = {pixels, pixels};
    }
}

bool AssetGrid::openFirstVisible()
{
    const auto visible = view_->indexPathsForVisibleItems();
    if (visible.empty() || !album_) {
        return false;
    }
    // The first whose top is in view: the top row may be half scrolled away.
    const double top = view_->contentOffset().y;
    // Kept when no visible row starts at or below the top edge, for instance when one tall row
    // fills the view.
    NSIndexPath chosen = visible.front();
    for (const auto& indexPath : visible) {
        // With the offset at 100 and rows starting at 0 and 146, the row at 0 is partly hidden and
        // the first cell at 146 is chosen.
        if (view_->layoutAttributesForItemAtIndexPath(indexPath).frame.origin.y >= top) {
            chosen = indexPath;
            break;
        }
    }
    // Goes through the delegate method a click uses, so both hand the open handler the same asset
    // and thumbnail.
    collectionViewDidSelectItemAtIndexPath(*view_, chosen);
    return true;
}

std::optional<Asset> AssetGrid::firstVisibleAsset() const
{
    const auto visible = view_->indexPathsForVisibleItems();
    if (visible.empty() || !album_) {
        return std::nullopt;
    }
    return album_->assets().safe(visible.front().item);
}

std::int64_t AssetGrid::blankVisibleCells() const
{
    std::int64_t blank = 0;
    for (const auto& cell : view_->visibleCells()) {
        // A degraded image counts as an image here, while incompleteVisibleCells still counts that
        // cell until its final result arrives.
        if (!static_cast<const AssetGridCell&>(*cell).imageView()->image()) {
            ++blank;
        }
    }
    return blank;
}

std::int64_t AssetGrid::incompleteVisibleCells() const
{
    std::int64_t incomplete = 0;
    for (const auto& cell : view_->visibleCells()) {
        if (!static_cast<const AssetGridCell&>(*cell).hasFinalImage()) {
            ++incomplete;
        }
    }
    return incomplete;
}

std::int64_t AssetGrid::collectionViewNumberOfItemsInSection(UICollectionView&, std::int64_t)
{
    return album_ ? album_->assetCount() : 0;
}

std::shared_ptr<UICollectionViewCell> AssetGrid::collectionViewCellForItemAtIndexPath(UICollectionView& collectionView,
                                                                                      const NSIndexPath& indexPath)
{
    auto cell = std::static_pointer_cast<AssetGridCell>(
        collectionView.dequeueReusableCellWithReuseIdentifier(kCellIdentifier, indexPath));
    if (auto asset = album_ ? album_->assets().safe(indexPath.item) : std::nullopt) {
        configure(*cell, *asset);
    }
    return cell;
}

void AssetGrid::collectionViewDidSelectItemAtIndexPath(UICollectionView& collectionView, const NSIndexPath& indexPath)
{
    collectionView.deselectItemAtIndexPath(indexPath);
    if (!album_ || !openHandler_) {
        return;
    }
    if (auto asset = album_->assets().safe(indexPath.item)) {
        // Stays null when the view has no cell at that position or its image has not come, so the
        // open handler must accept a null thumbnail.
        std::shared_ptr<UIImage> shown;
        if (auto cell = std::static_pointer_cast<AssetGridCell>(collectionView.cellForItemAtIndexPath(indexPath))) {
            shown = cell->imageView()->image();
        }
        openHandler_(*asset, shown);
    }
}

void AssetGrid::collectionViewDidEndDisplayingCell(UICollectionView&, UICollectionViewCell& cell, const NSIndexPath&)
{
    // Told after the pass: a cell already handed out again for another item shows again, and its
    // configuration has cancelled the old request already.
    if (cell.isHidden()) {
        cancel(static_cast<AssetGridCell&>(cell));
    }
}

void AssetGrid::collectionViewVisibleItemsDidChange(UICollectionView&)
{
    // The album has not changed here, just the scroll position, so assets cached by position can
    // be reused.
    recache(true);
}

// Ties a cell to an asset. The favourite mark is refreshed before the early return, because it can
// change while the asset's identifier stays the same.
void AssetGrid::configure(AssetGridCell& cell, const Asset& asset)
{
    const auto phasset = asset.phasset();
    cell.favourite_->setHidden(!(phasset && phasset->isFavorite()));
    const auto id = asset.localIdentifier();
    if (id == cell.assetId_ && cell.token_ != 0) {
        return; // already showing it, or on its way
    }
    // Must run while request_ and final_ still describe the previous asset; the lines below
    // overwrite both.
    cancel(cell);
    cell.assetId_ = id;
    // A reused cell would otherwise show the previous asset's picture until the new one arrives.
    cell.imageView_->setImage(nullptr);
    cell.final_ = false;
    // Counting starts at 1, which leaves 0 to mean a cell with no request. The token is stored
    // before requestImage is called because the callback may run inside that call, and deliver
    // would drop its image if the cell still had the old token.
    const std::uint64_t token = ++nextToken_;
    cell.token_ = token;
    std::weak_ptr<AssetGridCell> weakCell = std::static_pointer_cast<AssetGridCell>(cell.shared_from_this());
    std::weak_ptr<AssetGrid> weakGrid = weak_from_this();
    cell.request_ = imageManager_->requestImage(
        asset, thumbnailSize_, PHImageContentMode::aspectFill, options_,
        [weakGrid, weakCell, token](const ImageResult& result, const PHImageManager::ResultUserInfo& info) {
            // Whatever is not flagged as degraded counts as final.
            const bool final = info.resultIsDegraded != true;
            auto image = result.image();
            if (isMainThread()) {
                // A cached image, delivered before the request returned: shown in this very frame.
                if (auto grid = weakGrid.lock()) {
                    grid->deliver(weakCell, token, std::move(image), final);
                }
                return;
            }
            // The token is compared on the main thread when the block runs, so a cell reused while
            // the block was queued is left alone. The lambda is mutable so that the image can be
            // moved out of it.
            DispatchQueue::main().async([weakGrid, weakCell, token, image = std::move(image), final]() mutable {
                if (auto grid = weakGrid.lock()) {
                    grid->deliver(weakCell, token, std::move(image), final);
                }
            });
        });
}

void AssetGrid::deliver(const std::weak_ptr<AssetGridCell>& weakCell, std::uint64_t token,
                        std::shared_ptr<UIImage> image, bool final)
{
    auto cell = weakCell.lock();
    if (!cell || cell->token_ != token) {
        return; // the cell moved on to another asset
    }
    // A final result without an image keeps the degraded picture already there, and the cell still
    // counts as finished.
    if (image) {
        cell->imageView_->setImage(std::move(image));
    }
    if (final) {
        cell->final_ = true;
        cell->request_ = PHInvalidImageRequestID;
    }
}

void AssetGrid::cancel(AssetGridCell& cell)
{
    // The final_ test matters when the final image came inside requestImage: deliver cleared
    // request_, but configure then stored the returned identifier over it, so request_ alone would
    // suggest a request still running.
    if (cell.request_ != PHInvalidImageRequestID && !cell.final_) {
        imageManager_->cancelImageRequest(cell.request_);
    }
    cell.request_ = PHInvalidImageRequestID;
    // Tokens handed out start at 1, so a delivery already queued for this cell no longer matches.
    cell.token_ = 0;
    cell.assetId_.clear();
}

void AssetGrid::recache(bool indexesHold)
{
    const auto visible = view_->indexPathsForVisibleItems();
    if (!album_ || visible.empty()) {
        stopCachingAll();
        return;
    }
    const std::int64_t count = album_->assetCount();
    const std::int64_t first = visible.front().item;
    const std::int64_t last = visible.back().item;
    // The number of items in view is the margin on both sides. With 40 to 59 visible, screen is 20
    // and the window is [20, 80); in an album of 70 it ends at 70. This relies on the visible
    // index paths being in ascending order.
    const std::int64_t screen = last - first + 1;
    const std::int64_t lo = std::max<std::int64_t>(0, first - screen);
    const std::int64_t hi = std::min(count, last + 1 + screen);
    if (indexesHold && lo == cachedFirst_ && hi == cachedFirst_ + cached()) {
        return;
    }
    // Assets already read for positions that stay are kept; only the others are read.
    std::vector<std::optional<Asset>> next(static_cast<std::size_t>(std::max<std::int64_t>(0, hi - lo)));
    for (std::int64_t i = lo; i < hi; ++i) {
        if (indexesHold && i >= cachedFirst_ && i < cachedFirst_ + cached()) {
            // Copied and not moved, because cachedAssets_ is compared with the new window below.
            next[static_cast<std::size_t>(i - lo)] = cachedAssets_[static_cast<std::size_t>(i - cachedFirst_)];
        } else {
            // One position at a time: a lazy list answers a few positions near its ends without reading
            // itself whole, which a request for a few hundred at once may make it do.
            next[static_cast<std::size_t>(i - lo)] = album_->assets().safe(i);
        }
    }
    std::vector<Asset> now;
    now.reserve(next.size());
    for (auto& asset : next) {
        if (asset) {
            now.push_back(std::move(*asset));
        }
    }
    // The difference is taken by identifier, so an asset that merely moved within the window is
    // neither stopped nor started again. Going from [20, 80) to [40, 100) stops the 20 assets at
    // the front and starts 20 at the back.
    std::set<std::string> before;
    for (const auto& asset : cachedAssets_) {
        before.insert(asset.localIdentifier());
    }
    std::set<std::string> after;
    std::vector<Asset> start;
    for (const auto& asset : now) {
        const auto id = asset.localIdentifier();
        after.insert(id);
        if (!before.contains(id)) {
            start.push_back(asset);
        }
    }
    std::vector<Asset> stop;
    for (const auto& asset : cachedAssets_) {
        if (!after.contains(asset.localIdentifier())) {
            stop.push_back(asset);
        }
    }
    if (!stop.empty()) {
        imageManager_->stopCachingImages(stop, thumbnailSize_, PHImageContentMode::aspectFill, options_);
    }
    if (!start.empty()) {
        imageManager_->startCachingImages(start, thumbnailSize_, PHImageContentMode::aspectFill, options_);
    }
    cachedFirst_ = lo;
    cachedAssets_ = std::move(now);
}

// Leaves the empty range [0, 0), so the next recache finds nothing to reuse and reads its window
// afresh. The stop call must come before the list is cleared, as it names the assets to stop.
void AssetGrid::stopCachingAll()
{
    if (!cachedAssets_.empty()) {
        imageManager_->stopCachingImages(cachedAssets_, thumbnailSize_, PHImageContentMode::aspectFill, options_);
    }
    cachedAssets_.clear();
    cachedFirst_ = 0;
}
