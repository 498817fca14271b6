#include "UIKit/UICollectionViewFlowLayout.hpp"

#include "UIKit/UICollectionView.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Sizes and spacings from a caller: never negative, never infinite, and an item at least a point each
// way, so that no rectangle holds an unbounded number of items.
double sane(double value, double least)
{
    return std::isfinite(value) ? std::max(value, least) : least;
}

} // namespace

void UICollectionViewLayout::invalidateLayout()
{
    if (collectionView_ != nullptr) {
        collectionView_->layoutInvalidated();
    }
}

void UICollectionViewFlowLayout::setItemSize(CGSize size)
{
    itemSize_ = {sane(size.width, 1), sane(size.height, 1)};
    invalidateLayout();
}

void UICollectionViewFlowLayout::setMinimumLineSpacing(double spacing)
{
    lineSpacing_ = sane(spacing, 0);
    invalidateLayout();
}

void UICollectionViewFlowLayout::setMinimumInteritemSpacing(double spacing)
{
    interitemSpacing_ = sane(spacing, 0);
    invalidateLayout();
}

void UICollectionViewFlowLayout::setSectionInset(UIEdgeInsets inset)
{
    inset_ = {sane(inset.top, 0), sane(inset.left, 0), sane(inset.bottom, 0), sane(inset.right, 0)};
    invalidateLayout();
}

void UICollectionViewFlowLayout::prepareLayout()
{
    const UICollectionView* view = collectionView();
    width_ = view != nullptr ? std::max(0.0, view->bounds().width()) : 0;
    items_ = view != nullptr ? std::max<std::int64_t>(0, view->numberOfItemsInSection(0)) : 0;
    const double available = width_ - inset_.left - inset_.right;
    const double pitch = itemSize_.width + interitemSpacing_;
    columns_ = available > itemSize_.width
                   ? std::max<std::int64_t>(1, static_cast<std::int64_t>((available + interitemSpacing_) / pitch))
                   : 1;
    // Spread what the minimum spacing leaves over the gaps, so the row meets both insets.
    columnPitch_ = columns_ > 1 ? (available - itemSize_.width) / static_cast<double>(columns_ - 1) : 0;
}

std::int64_t UICollectionViewFlowLayout::rows() const
{
    return (items_ + columns_ - 1) / columns_;
}

CGSize UICollectionViewFlowLayout::collectionViewContentSize() const
{
    const std::int64_t r = rows();
    const double body =
        r > 0 ? static_cast<double>(r) * itemSize_.height + static_cast<double>(r - 1) * lineSpacing_ : 0;
    return {width_, inset_.top + body + inset_.bottom};
}

CGRect UICollectionViewFlowLayout::frameForItem(std::int64_t item) const
{
    const std::int64_t row = item / columns_;
    const std::int64_t column = item % columns_;
    return {{inset_.left + static_cast<double>(column) * columnPitch_,
             inset_.top + static_cast<double>(row) * (itemSize_.height + lineSpacing_)},
            itemSize_};
}

std::vector<UICollectionViewLayoutAttributes>
UICollectionViewFlowLayout::layoutAttributesForElementsInRect(CGRect rect) const
{
    std::vector<UICollectionViewLayoutAttributes> found;
    const std::int64_t r = rows();
    if (r == 0 || !(rect.width() > 0) || !(rect.height() > 0) || !std::isfinite(rect.minY()) ||
        !std::isfinite(rect.maxY())) {
        return found;
    }
    const double rowPitch = itemSize_.height + lineSpacing_;
    const double first = std::floor((rect.minY() - inset_.top) / rowPitch);
    const double last = std::floor((rect.maxY() - inset_.top) / rowPitch);
    if (last < 0 || first > static_cast<double>(r - 1)) {
        return found;
    }
    const auto firstRow = static_cast<std::int64_t>(std::max(0.0, first));
    const auto lastRow = std::min(r - 1, static_cast<std::int64_t>(last));
    for (std::int64_t row = firstRow; row <= lastRow; ++row) {
        for (std::int64_t column = 0; column < columns_; ++column) {
            const std::int64_t item = row * columns_ + column;
            if (item >= items_) {
                break;
            }
            const CGRect frame = frameForItem(item);
            if (frame.maxY() > rect.minY() && frame.minY() < rect.maxY() && frame.maxX() > rect.minX() &&
                frame.minX() < rect.maxX()) {
                found.push_back({NSIndexPath::indexPathForItem(item, 0), frame});
            }
        }
    }
    return found;
}

UICollectionViewLayoutAttributes
UICollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const
{
    if (indexPath.section != 0 || indexPath.item < 0 || indexPath.item >= items_) {
        return {indexPath, CGRectZero};
    }
    return {indexPath, frameForItem(indexPath.item)};
}
