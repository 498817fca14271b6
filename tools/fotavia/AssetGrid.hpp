#pragma once

#include "Fotavia/Fotavia.hpp"
#include "UIKit/UICollectionView.hpp"
#include "UIKit/UICollectionViewFlowLayout.hpp"
#include "UIKit/UIImageView.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One square thumbnail of the grid: the image, and a mark when the asset is a favourite.
class AssetGridCell : public UICollectionViewCell {
public:
    AssetGridCell();

    const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
    bool showsFavourite() const { return !favourite_->isHidden(); }
    const std::string& assetIdentifier() const { return assetId_; }
    bool hasFinalImage() const { return final_; }
    void layoutSubviews() override;

    std::string className() const override { return "AssetGridCell"; }

private:
    friend class AssetGrid;
    std::shared_ptr<UIImageView> imageView_;
    std::shared_ptr<UIView> favourite_;
    // The asset shown and the request that fills it; a delivery for an older token is dropped.
    std::string assetId_;
    std::uint64_t token_ = 0;
    PHImageRequestID request_ = PHInvalidImageRequestID;
    bool final_ = false;
};

// The thumbnails of one album on a collection view, filling its width with square cells. Only the cells
// in view read their assets from the album (a lazy fetch result: a million assets cost what a screenful
// does); each asks the image manager for its thumbnail, degraded then final, and cancels it when it
// scrolls away before the final one came. The image manager caches a screen ahead of and behind the
// visible rows and is told to stop for what left that window. A later version of the album is applied
// in place from its change details, keeping the first visible asset where it was on the screen.
//
// Deliveries come on the image manager's threads and are handed to the main thread, where the cell
// that still shows the asset takes them. Main thread only.
class AssetGrid : public UICollectionViewDataSource,
                  public UICollectionViewDelegate,
                  public std::enable_shared_from_this<AssetGrid> {
public:
    // Cells are about this many points wide; thumbnails are asked for at 256 pixels (512 past 2x).
    static constexpr double kCellPoints = 128;
    static constexpr double kSpacing = 2;

    static std::shared_ptr<AssetGrid> make(std::shared_ptr<Fotavia::PhotoLibraryImageManager> imageManager,
                                           double scale);
    AssetGrid(std::shared_ptr<Fotavia::PhotoLibraryImageManager> imageManager, double scale);
    ~AssetGrid() override;
    AssetGrid(const AssetGrid&) = delete;
    AssetGrid& operator=(const AssetGrid&) = delete;

    const std::shared_ptr<UICollectionView>& view() const { return view_; }
    // Shows `album` from its start, or nothing.
    void setAlbum(std::optional<Fotavia::Album> album);
    const std::optional<Fotavia::Album>& album() const { return album_; }
    // A later version of the shown album: applied in place from `details` when there are some, otherwise
    // shown afresh at the same first asset where it is still there.
    void update(const Fotavia::Album& album, const std::optional<Fotavia::Album::ContentChangeDetails>& details);
    // Sizes the cells for the view's width: as many columns of about kCellPoints as fit, spanning it.
    void fitToWidth(double width);

    // Told when a cell is chosen (a click, or Enter on the first fully visible cell), with the thumbnail
    // it shows (for a full-size request to start from).
    void setOpenHandler(std::function<void(const Fotavia::Asset&, std::shared_ptr<UIImage>)> handler)
    {
        openHandler_ = std::move(handler);
    }
    // Opens the first visible asset; false when there is none.
    bool openFirstVisible();

    // The first visible asset, or none.
    std::optional<Fotavia::Asset> firstVisibleAsset() const;
    // Visible cells still without an image, and those whose final image has not come yet.
    std::int64_t blankVisibleCells() const;
    std::int64_t incompleteVisibleCells() const;
    // Positions the image manager caches now, [first, end).
    std::pair<std::int64_t, std::int64_t> cachedRange() const { return {cachedFirst_, cachedFirst_ + cached()}; }
    CGSize thumbnailSize() const { return thumbnailSize_; }
    const std::shared_ptr<PHImageRequestOptions>& thumbnailOptions() const { return options_; }

    std::int64_t collectionViewNumberOfItemsInSection(UICollectionView& collectionView, std::int64_t section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& collectionView,
                                                                               const NSIndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView& collectionView,
                                                const NSIndexPath& indexPath) override;
    void collectionViewDidEndDisplayingCell(UICollectionView& collectionView, UICollectionViewCell& cell,
                                            const NSIndexPath& indexPath) override;
    void collectionViewVisibleItemsDidChange(UICollectionView& collectionView) override;

private:
    void configure(AssetGridCell& cell, const Fotavia::Asset& asset);
    void cancel(AssetGridCell& cell);
    void deliver(const std::weak_ptr<AssetGridCell>& cell, std::uint64_t token, std::shared_ptr<UIImage> image,
                 bool final);
    // Moves the cached window to the visible rows and a screen either side. With `indexesHold` false
    // (after an update) the assets cached so far are matched by identifier, not by position.
    void recache(bool indexesHold);
    void stopCachingAll();
    std::int64_t cached() const { return static_cast<std::int64_t>(cachedAssets_.size()); }

    std::shared_ptr<Fotavia::PhotoLibraryImageManager> imageManager_;
    std::shared_ptr<UICollectionViewFlowLayout> layout_;
    std::shared_ptr<UICollectionView> view_;
    std::optional<Fotavia::Album> album_;
    double scale_;
    CGSize thumbnailSize_{256, 256};
    std::shared_ptr<PHImageRequestOptions> options_;
    std::function<void(const Fotavia::Asset&, std::shared_ptr<UIImage>)> openHandler_;
    std::uint64_t nextToken_ = 0;
    // The assets the image manager was told to cache, at positions cachedFirst_ ...
    std::int64_t cachedFirst_ = 0;
    std::vector<Fotavia::Asset> cachedAssets_;
    double fittedWidth_ = -1;
};
