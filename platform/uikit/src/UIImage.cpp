/*
 * Pairs an image with a scale and gives its size in points: 200 pixels at scale 2 measure 100.
 */
#include "UIKit/UIImage.hpp"

UIImage::UIImage(std::shared_ptr<const CGImage> image, double scale)
    : image_(std::move(image)), scale_(scale > 0 ? scale : 1)
{
}

CGSize UIImage::size() const
{
    if (!image_) {
        return {};
    }
    return {static_cast<double>(image_->width()) / scale_, static_cast<double>(image_->height()) / scale_};
}
