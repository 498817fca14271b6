#pragma once

#include "UIKit/UICollectionViewLayout.hpp"
#include "UIKit/UIEdgeInsets.hpp"

#include <cstdint>

// Items of one size in rows that fill the width, top to bottom. As many items fit in a row as the width
// less the insets allows with at least the minimum spacing between them; what is left is shared out
// between them, so a row spans the whole width. One section (the collection view's only one here).
class UICollectionViewFlowLayout : public UICollectionViewLayout {
public:
    CGSize itemSize() const { return itemSize_; }
    void setItemSize(CGSize size);
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(double spacing);
    double minimumInteritemSpacing() const { return interitemSpacing_; }
    void setMinimumInteritemSpacing(double spacing);
    UIEdgeInsets sectionInset() const { return inset_; }
    void setSectionInset(UIEdgeInsets inset);

    void prepareLayout() override;
    CGSize collectionViewContentSize() const override;
    std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const override;
    UICollectionViewLayoutAttributes layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const override;

    // The row arithmetic, as the last `prepareLayout` found it.
    std::int64_t columns() const { return columns_; }
    std::int64_t rows() const;

    std::string className() const override { return "UICollectionViewFlowLayout"; }

private:
    CGRect frameForItem(std::int64_t item) const;

    CGSize itemSize_{50, 50};
    double lineSpacing_ = 10;
    double interitemSpacing_ = 10;
    UIEdgeInsets inset_{};
    // Found by prepareLayout.
    double width_ = 0;
    std::int64_t items_ = 0;
    std::int64_t columns_ = 1;
    double columnPitch_ = 0;
};
