/*
 * Switches between three stacked full-size views, the album list, the grid of one album and a
 * single picture, with screen_ saying which one is visible and takes the keys. A new library state
 * enters through showLibrary, which refreshes the list, moves the highlight with its album and
 * passes a changed album on to the grid. Opening goes from list to grid to picture, and back
 * undoes one step at a time, releasing what the closed screen was loading. Picture results carry a
 * token that cancelPicture outdates, so a late one cannot replace a newer picture. Everything here
 * changes on the main thread.
 */
#include "Browser.hpp"

#include "Foundation/Dispatch.hpp"
#include "UIKit/UICollectionViewFlowLayout.hpp"
#include "UIKit/UIColor.hpp"
#include "UIKit/UIKey.hpp"

#include <algorithm>
using vistello::DispatchQueue;
using vistello::isMainThread;

using namespace Fotavia;

namespace {

constexpr const char* kAlbumCell = "album";
constexpr double kRowHeight = 44;

// An album without a title reads "Untitled", and a count of one takes the singular, as in
// "Untitled  (1 asset)".
std::string rowText(const Album& album)
{
    const auto count = album.assetCount();
    return album.localizedTitle().value_or("Untitled") + "  (" + std::to_string(count) +
           (count == 1 ? " asset)" : " assets)");
}

} // namespace

AlbumListCell::AlbumListCell() : label_(std::make_shared<UILabel>())
{
    contentView()->addSubview(label_);
    // Gives the cell its resting background, which is otherwise set just when the highlight
    // changes.
    setHighlighted(false);
}

void AlbumListCell::setAlbum(const Album& album)
{
    label_->setAttributedText(std::make_shared<NSAttributedString>(
        rowText(album), NSTextAttributes{.foregroundColor = UIColor::colorWithRed(0.92, 0.92, 0.94, 1),
                                         .lineBreakMode = NSLineBreakMode::byTruncatingTail}));
}

void AlbumListCell::setHighlighted(bool highlighted)
{
    UICollectionViewCell::setHighlighted(highlighted);
    setBackgroundColor(highlighted ? UIColor::colorWithRed(0.2, 0.35, 0.6, 1)
                                   : UIColor::colorWithRed(0.13, 0.13, 0.15, 1));
}

void AlbumListCell::layoutSubviews()
{
    UICollectionViewCell::layoutSubviews();
    const CGRect bounds = contentView()->bounds();
    // 16 points of margin on each side: a 200-point cell leaves 168 for the text. The lower bound
    // keeps the width from going negative before the cell has a size.
    label_->setFrame({{16, 0}, {std::max(0.0, bounds.size.width - 32), bounds.size.height}});
}

std::shared_ptr<Browser> Browser::make(std::shared_ptr<PhotoLibraryImageManager> imageManager, double scale)
{
    auto browser = std::make_shared<Browser>(std::move(imageManager), scale);
    // Subviews once the browser is shared: they keep a weak reference to it.
    browser->addSubview(browser->list_);
    browser->addSubview(browser->grid_->view());
    browser->addSubview(browser->picture_);
    browser->list_->setDataSource(browser);
    browser->list_->setDelegate(browser);
    // The browser owns the grid and the grid owns this handler; a strong pointer here would close
    // a cycle and neither would be destroyed.
    browser->grid_->setOpenHandler([weak = std::weak_ptr(browser)](const Asset& asset, std::shared_ptr<UIImage> shown) {
        if (auto b = weak.lock()) {
            b->openPicture(asset, std::move(shown));
        }
    });
    browser->show(Screen::albums);
    return browser;
}

Browser::Browser(std::shared_ptr<PhotoLibraryImageManager> imageManager, double scale)
    : imageManager_(std::move(imageManager)), scale_(scale), picture_(std::make_shared<UIImageView>())
{
    setBackgroundColor(UIColor::colorWithRed(0.08, 0.08, 0.09, 1));
    auto layout = std::make_shared<UICollectionViewFlowLayout>();
    layout->setMinimumLineSpacing(1);
    layout->setSectionInset({8, 8, 8, 8});
    list_ = std::make_shared<UICollectionView>(CGRect{}, layout);
    list_->registerClassForCellWithReuseIdentifier<AlbumListCell>(kAlbumCell);
    // Uses the member, as the constructor's parameter of almost the same name has been moved from
    // by now.
    grid_ = AssetGrid::make(imageManager_, scale_);
    picture_->setContentMode(UIViewContentMode::scaleAspectFit);
    picture_->setBackgroundColor(UIColor::colorWithRed(0, 0, 0, 1));
    picture_->setClipsToBounds(true);
}

Browser::~Browser()
{
    // A pending callback would find its weak pointer expired; this tells the image manager to stop
    // the work as well.
    cancelPicture();
}

void Browser::showLibrary(const PhotoLibrary& library)
{
    // The identifier is taken before albums_ is replaced, because highlighted_ is a position in
    // the old list.
    std::string highlightedId;
    if (highlighted_ >= 0 && static_cast<std::size_t>(highlighted_) < albums_.size()) {
        highlightedId = albums_[static_cast<std::size_t>(highlighted_)].localIdentifier();
    }
    albums_ = library.albums;
    list_->reloadData();
    // The highlight stays on its album wherever the album went in the list.
    std::int64_t highlighted = 0;
    for (std::size_t i = 0; i < albums_.size(); ++i) {
        if (albums_[i].localIdentifier() == highlightedId) {
            highlighted = static_cast<std::int64_t>(i);
        }
    }
    // If the highlighted album is gone the first one takes the highlight; -1 means there is
    // nothing to highlight.
    highlight(albums_.empty() ? -1 : highlighted);
    if (!grid_->album()) {
        return;
    }
    const auto& shown = *grid_->album();
    const auto now = std::find_if(albums_.begin(), albums_.end(), [&](const Album& album) {
        return album.localIdentifier() == shown.localIdentifier();
    });
    // This can happen while a picture is open too, so its request is cancelled before both screens
    // are left.
    if (now == albums_.end()) {
        // The album went: back to the list.
        cancelPicture();
        grid_->setAlbum(std::nullopt);
        show(Screen::albums);
        return;
    }
    // An equal album needs no work, which spares the grid an update when a new library state
    // changed something else.
    if (*now == shown) {
        return;
    }
    // The change details are worked out before update runs, while shown still refers to the grid's
    // current album, which update replaces. The screen is not switched, so an open picture stays
    // in front while the grid changes behind it.
    grid_->update(*now, now->contentChangeDetails(shown));
}

bool Browser::openAlbum(std::size_t index)
{
    if (index >= albums_.size()) {
        return false;
    }
    // Also moves the list's highlight, so that going back shows the album just opened.
    highlight(static_cast<std::int64_t>(index));
    grid_->setAlbum(albums_[index]);
    show(Screen::grid);
    return true;
}

void Browser::openPicture(const Asset& asset, std::shared_ptr<UIImage> shown)
{
    // Ends the previous picture's request while pictureRequest_ and pictureFinal_ still describe
    // it.
    cancelPicture();
    // The grid's thumbnail, scaled to fit, stands in until a larger image arrives; it may be null,
    // which leaves the black background.
    picture_->setImage(std::move(shown));
    pictureFinal_ = false;
    show(Screen::picture);
    // Asks for as many pixels as the view covers: 1024 by 768 points at scale 2 gives 2048 by
    // 1536. The lower bound of 1 avoids an empty target size before the first layout.
    const CGSize pixels{std::max(1.0, bounds().size.width * scale_), std::max(1.0, bounds().size.height * scale_)};
    // Taken before the request, because apply may run inside requestImage and compares against
    // this value.
    const std::uint64_t token = ++pictureToken_;
    auto options = imageManager_->defaultImageRequestOption();
    options->setDeliveryMode(PHImageRequestOptionsDeliveryMode::opportunistic);
    std::weak_ptr<Browser> weak = std::static_pointer_cast<Browser>(shared_from_this());
    pictureRequest_ = imageManager_->requestImage(
        asset, pixels, PHImageContentMode::aspectFit, options,
        [weak, token](const ImageResult& result, const PHImageManager::ResultUserInfo& info) {
            auto apply = [weak, token, image = result.image(), final = info.resultIsDegraded != true] {
                auto browser = weak.lock();
                if (!browser || browser->pictureToken_ != token) {
                    return;
                }
                // A result without an image leaves the current picture in place.
                if (image) {
                    browser->picture_->setImage(image);
                }
                if (final) {
                    browser->pictureFinal_ = true;
                    browser->pictureRequest_ = PHInvalidImageRequestID;
                }
            };
            if (isMainThread()) {
                apply();
            } else {
                DispatchQueue::main().async(apply);
            }
        });
    // When the final image came during the call, apply had already cleared pictureRequest_, and
    // the assignment above then stored the identifier of a finished request; clear it again.
    if (pictureFinal_) {
        pictureRequest_ = PHInvalidImageRequestID;
    }
}

// Returns whether there was a screen to leave; pressesBegan passes that on, so Escape on the album
// list is reported as not handled.
bool Browser::back()
{
    switch (screen_) {
    case Screen::albums:
        return false;
    case Screen::grid:
        // Cancels the thumbnails still loading and ends caching for the closed album.
        grid_->setAlbum(std::nullopt);
        show(Screen::albums);
        return true;
    case Screen::picture:
        cancelPicture();
        picture_->setImage(nullptr);
        // The grid kept its album and scroll position behind the picture, so it reappears where it
        // was.
        show(Screen::grid);
        return true;
    }
    return false;
}

void Browser::layoutSubviews()
{
    const CGRect all = bounds();
    list_->setFrame(all);
    if (auto* layout = dynamic_cast<UICollectionViewFlowLayout*>(list_->collectionViewLayout().get())) {
        // The 16 points are the list's left and right section insets of 8 each, which makes a row
        // 1008 points wide in a 1024-point window.
        layout->setItemSize({std::max(1.0, all.size.width - 16), kRowHeight});
    }
    // Cell size is settled before the grid's frame changes, so the view is laid out at the new
    // width with cells that fit it.
    grid_->fitToWidth(all.size.width);
    grid_->view()->setFrame(all);
    picture_->setFrame(all);
}

bool Browser::pressesBegan(const UIKey& key)
{
    using Key = UIKeyboardHIDUsage;
    const bool enter = key.keyCode == Key::keyboardReturnOrEnter || key.keyCode == Key::keypadEnter;
    if (key.keyCode == Key::keyboardEscape) {
        return back();
    }
    switch (screen_) {
    case Screen::albums:
        if (enter) {
            // The test for a negative highlight comes before the cast, which would turn -1 into a
            // huge index.
            return highlighted_ >= 0 && openAlbum(static_cast<std::size_t>(highlighted_));
        }
        if (key.keyCode == Key::keyboardDownArrow || key.keyCode == Key::keyboardUpArrow) {
            const auto step = key.keyCode == Key::keyboardDownArrow ? 1 : -1;
            highlight(std::clamp<std::int64_t>(highlighted_ + step, 0, static_cast<std::int64_t>(albums_.size()) - 1));
            return true;
        }
        return false;
    case Screen::grid:
        return enter && grid_->openFirstVisible();
    case Screen::picture:
        return enter; // nothing further to open
    }
    return false;
}

std::int64_t Browser::collectionViewNumberOfItemsInSection(UICollectionView&, std::int64_t)
{
    return static_cast<std::int64_t>(albums_.size());
}

std::shared_ptr<UICollectionViewCell> Browser::collectionViewCellForItemAtIndexPath(UICollectionView& collectionView,
                                                                                    const NSIndexPath& indexPath)
{
    auto cell = std::static_pointer_cast<AlbumListCell>(
        collectionView.dequeueReusableCellWithReuseIdentifier(kAlbumCell, indexPath));
    if (indexPath.item >= 0 && static_cast<std::size_t>(indexPath.item) < albums_.size()) {
        cell->setAlbum(albums_[static_cast<std::size_t>(indexPath.item)]);
    }
    // Set for each cell handed out: highlight updates just the cells in view, and a reused cell
    // may carry the state of another row.
    cell->setHighlighted(indexPath.item == highlighted_);
    return cell;
}

void Browser::collectionViewDidSelectItemAtIndexPath(UICollectionView& collectionView, const NSIndexPath& indexPath)
{
    collectionView.deselectItemAtIndexPath(indexPath);
    // A negative item would wrap round to a huge index in the cast, so it becomes 0; positions
    // past the end are refused by openAlbum.
    openAlbum(static_cast<std::size_t>(std::max<std::int64_t>(0, indexPath.item)));
}

// Keeps screen_, the hidden flags and the first responder in step, so screen changes should go
// through here; setting screen_ alone would leave the old view visible and taking keys.
void Browser::show(Screen screen)
{
    screen_ = screen;
    list_->setHidden(screen != Screen::albums);
    grid_->view()->setHidden(screen != Screen::grid);
    picture_->setHidden(screen != Screen::picture);
    // The grid scrolls by the keys itself; the other screens take them here.
    if (screen == Screen::grid) {
        grid_->view()->becomeFirstResponder();
    } else {
        becomeFirstResponder();
    }
    setNeedsLayout();
}

// Repaints the visible rows; rows out of view get their state from the data source when they are
// made. With -1 no row matches, and there is nothing to scroll to.
void Browser::highlight(std::int64_t index)
{
    highlighted_ = index;
    for (const auto& indexPath : list_->indexPathsForVisibleItems()) {
        if (auto cell = list_->cellForItemAtIndexPath(indexPath)) {
            cell->setHighlighted(indexPath.item == highlighted_);
        }
    }
    if (index >= 0) {
        list_->scrollToItemAtIndexPath(NSIndexPath::indexPathForItem(index, 0));
    }
}

void Browser::cancelPicture()
{
    // Cancelling cannot recall a result already queued for the main thread; the new token makes
    // that result's apply return without touching the picture.
    ++pictureToken_;
    if (pictureRequest_ != PHInvalidImageRequestID && !pictureFinal_) {
        imageManager_->cancelImageRequest(pictureRequest_);
    }
    pictureRequest_ = PHInvalidImageRequestID;
}
