#pragma once

#include "AssetGrid.hpp"
#include "Fotavia/Fotavia.hpp"
#include "UIKit/UICollectionView.hpp"
#include "UIKit/UIImageView.hpp"
#include "UIKit/UILabel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The album list of the browser: one row per album, its title and asset count.
class AlbumListCell : public UICollectionViewCell {
public:
    AlbumListCell();
    void setAlbum(const Fotavia::Album& album);
    void setHighlighted(bool highlighted) override;
    void layoutSubviews() override;
    const std::shared_ptr<UILabel>& label() const { return label_; }

    std::string className() const override { return "AlbumListCell"; }

private:
    std::shared_ptr<UILabel> label_;
};

// fotavia browse's window content: the album list, an album's thumbnail grid, or one picture filling
// the window. Click or Enter opens (the highlighted album, the chosen picture), Escape goes back; at the
// album list Escape is left to the window (which closes). Each version of the library the host learns
// of is given to `showLibrary`: the list follows it, and the grid takes the shown album's new version
// in place. Main thread only.
class Browser : public UIView, public UICollectionViewDataSource, public UICollectionViewDelegate {
public:
    enum class Screen { albums, grid, picture };

    static std::shared_ptr<Browser> make(std::shared_ptr<Fotavia::PhotoLibraryImageManager> imageManager, double scale);
    Browser(std::shared_ptr<Fotavia::PhotoLibraryImageManager> imageManager, double scale);
    ~Browser() override;

    void showLibrary(const Fotavia::PhotoLibrary& library);
    const std::vector<Fotavia::Album>& albums() const { return albums_; }
    // Opens the album at `index` of the list; false when there is none there.
    bool openAlbum(std::size_t index);
    // Opens `asset` full-window, starting from `shown` (its thumbnail) until its own image comes.
    void openPicture(const Fotavia::Asset& asset, std::shared_ptr<UIImage> shown);
    // One screen back; false at the album list.
    bool back();

    Screen screen() const { return screen_; }
    const std::shared_ptr<AssetGrid>& grid() const { return grid_; }
    const std::shared_ptr<UIImageView>& pictureView() const { return picture_; }
    // The shown picture's own (final) image has come.
    bool pictureIsFinal() const { return pictureFinal_; }
    std::int64_t highlightedAlbum() const { return highlighted_; }

    void layoutSubviews() override;
    bool pressesBegan(const UIKey& key) override;
    bool canBecomeFirstResponder() const override { return true; }

    std::int64_t collectionViewNumberOfItemsInSection(UICollectionView& collectionView, std::int64_t section) override;
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& collectionView,
                                                                               const NSIndexPath& indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(UICollectionView& collectionView,
                                                const NSIndexPath& indexPath) override;

    std::string className() const override { return "Browser"; }

private:
    void show(Screen screen);
    void highlight(std::int64_t index);
    void cancelPicture();

    std::shared_ptr<Fotavia::PhotoLibraryImageManager> imageManager_;
    double scale_;
    std::vector<Fotavia::Album> albums_;
    std::shared_ptr<UICollectionView> list_;
    std::shared_ptr<AssetGrid> grid_;
    std::shared_ptr<UIImageView> picture_;
    Screen screen_ = Screen::albums;
    std::int64_t highlighted_ = 0;
    // The picture's request: deliveries for an older one are dropped.
    PHImageRequestID pictureRequest_ = PHInvalidImageRequestID;
    std::uint64_t pictureToken_ = 0;
    bool pictureFinal_ = false;
};
