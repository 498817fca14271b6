#include "UIKit/UICollectionViewCell.hpp"

UICollectionViewCell::UICollectionViewCell() : contentView_(std::make_shared<UIView>()) {}

void UICollectionViewCell::setSelected(bool selected)
{
    if (selected != selected_) {
        selected_ = selected;
        setNeedsDisplay();
    }
}

void UICollectionViewCell::setHighlighted(bool highlighted)
{
    if (highlighted != highlighted_) {
        highlighted_ = highlighted;
        setNeedsDisplay();
    }
}

void UICollectionViewCell::prepareForReuse()
{
    setSelected(false);
    setHighlighted(false);
}

void UICollectionViewCell::layoutSubviews()
{
    // Added here rather than in the constructor, where the cell has no shared owner yet.
    if (contentView_->superview().get() != this) {
        addSubview(contentView_);
    }
    contentView_->setFrame({{0, 0}, bounds().size});
}
