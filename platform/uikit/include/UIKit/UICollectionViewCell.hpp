#pragma once

#include "UIKit/UIView.hpp"

#include <memory>
#include <string>

// One cell of a collection view. Cells are reused: a cell that scrolls out of view goes back to its
// collection view's queue for its reuse identifier and comes back (after `prepareForReuse`) for another
// item. Subclasses add their views to the content view. Main thread only.
class UICollectionViewCell : public UIView {
public:
    UICollectionViewCell();

    const std::shared_ptr<UIView>& contentView() const { return contentView_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);

    // Runs before the cell is handed out again; the default clears the selection and highlight.
    virtual void prepareForReuse();

    void layoutSubviews() override;

    std::string className() const override { return "UICollectionViewCell"; }

private:
    friend class UICollectionView;
    std::shared_ptr<UIView> contentView_;
    std::string reuseIdentifier_;
    bool selected_ = false;
    bool highlighted_ = false;
};
