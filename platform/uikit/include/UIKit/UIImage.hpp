#pragma once

#include <Foundation/CGGeometry.hpp>
#include <Foundation/NSObject.hpp>
#include <ImageIO/CGImage.hpp>
#include <memory>

// An immutable bitmap with a scale: its logical size in points is the pixel size divided by the scale.
class UIImage final : public NSObject {
public:
    UIImage(std::shared_ptr<const CGImage> image, double scale);

    const std::shared_ptr<const CGImage>& cgImage() const { return image_; }
    double scale() const { return scale_; }
    CGSize size() const;

    std::string className() const override { return "UIImage"; }

private:
    std::shared_ptr<const CGImage> image_;
    double scale_;
};
