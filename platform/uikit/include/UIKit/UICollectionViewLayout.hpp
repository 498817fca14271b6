#pragma once

#include "UIKit/NSIndexPath.hpp"

#include <Foundation/CGGeometry.hpp>
#include <Foundation/NSObject.hpp>
#include <vector>

class UICollectionView;

// Where one item sits, in the collection view's content coordinates.
struct UICollectionViewLayoutAttributes {
    NSIndexPath indexPath;
    CGRect frame;
    bool operator==(const UICollectionViewLayoutAttributes&) const = default;
};

// Places a collection view's items. The collection view asks only about the rectangle it shows, so a
// layout that answers from arithmetic (as the flow layout does) costs the same for any number of items.
class UICollectionViewLayout : public NSObject {
public:
    // The collection view this layout serves (set by it); null before.
    UICollectionView* collectionView() const { return collectionView_; }

    // Runs before each layout pass that follows a change of items or of the view's size.
    virtual void prepareLayout() {}
    virtual CGSize collectionViewContentSize() const = 0;
    // The items whose frames meet `rect`, in item order.
    virtual std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const = 0;
    // Where `indexPath` sits; a zero frame for an item the collection view does not have.
    virtual UICollectionViewLayoutAttributes layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const = 0;
    // Marks the layout stale; the collection view lays out again.
    void invalidateLayout();

    std::string className() const override { return "UICollectionViewLayout"; }

private:
    friend class UICollectionView;
    UICollectionView* collectionView_ = nullptr;
};
