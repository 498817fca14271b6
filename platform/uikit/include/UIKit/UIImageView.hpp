#pragma once

#include "UIKit/UIImage.hpp"
#include "UIKit/UIView.hpp"

#include <memory>

// Shows one image, fitted into its bounds by its content mode (scale to fill by default). Like any view it
// draws outside its bounds unless it clips to them, which an aspect-filled image usually wants.
// Takes no touches unless enabled, so a touch on it goes to the view behind. Main thread only.
class UIImageView : public UIView {
public:
    UIImageView();
    explicit UIImageView(std::shared_ptr<UIImage> image);

    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image);

    // The image's size in points, or none.
    CGSize intrinsicContentSize() const override;

    // Where the image lands in `bounds` for `mode`, for an image of `imageSize` points.
    static CGRect imageRect(CGSize imageSize, CGRect bounds, UIViewContentMode mode);

    std::string className() const override { return "UIImageView"; }

protected:
    void draw(CGContext& context, CGRect bounds) const override;

private:
    std::shared_ptr<UIImage> image_;
};
