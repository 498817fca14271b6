#pragma once

#include "UIKit/UIView.hpp"

#include <Foundation/RunLoop.hpp>

// A spinning wheel of spokes. While animating it turns one spoke per tick of a main-run-loop timer; when
// stopped it is hidden. Main thread only.
class UIActivityIndicatorView : public UIView {
public:
    static constexpr double kDefaultSize = 20;

    UIActivityIndicatorView();
    explicit UIActivityIndicatorView(CGRect frame);
    ~UIActivityIndicatorView() override;

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_ != 0; }
    // Spokes turned so far; moves while animating.
    int phase() const { return phase_; }

    const std::shared_ptr<UIColor>& color() const { return color_; }
    void setColor(std::shared_ptr<UIColor> color);

    CGSize intrinsicContentSize() const override { return {kDefaultSize, kDefaultSize}; }
    CGSize sizeThatFits(CGSize) const override { return {kDefaultSize, kDefaultSize}; }

    std::string className() const override { return "UIActivityIndicatorView"; }

protected:
    void draw(CGContext& context, CGRect rect) const override;

private:
    vistello::RunLoop::TimerId timer_ = 0;
    int phase_ = 0;
    std::shared_ptr<UIColor> color_;
};
