/*
 * Draws a ring of spokes whose bright spot moves round while a repeating timer on the main run
 * loop runs. Each tick advances `phase_` and asks for a redraw, and draw() turns the phase into
 * the fade of each spoke. Starting shows the view and stopping hides it; a `timer_` of 0 means
 * that no timer is running.
 */
#include "UIKit/UIActivityIndicatorView.hpp"

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <numbers>

using vistello::RunLoop;

namespace {
constexpr int kSpokes = 8;
}

UIActivityIndicatorView::UIActivityIndicatorView() : UIActivityIndicatorView(CGRectZero) {}

UIActivityIndicatorView::UIActivityIndicatorView(CGRect frame)
    : UIView(frame), color_(UIColor::colorWithRed(0.6, 0.6, 0.6, 1))
{
    setHidden(true);
}

UIActivityIndicatorView::~UIActivityIndicatorView()
{
    if (timer_ != 0) {
        RunLoop::main().cancelTimer(timer_);
    }
}

void UIActivityIndicatorView::startAnimating()
{
    setHidden(false);
    // A second start keeps the running timer: replacing its id would leave the first one ticking
    // with nothing able to cancel it.
    if (timer_ != 0) {
        return;
    }
    // Held weakly, so that the repeating timer does not keep the view alive and its destructor can
    // still run.
    std::weak_ptr<NSObject> weak = weak_from_this();
    // The integer division gives 83 ms a step, so eight steps make a turn in about two thirds of a
    // second.
    timer_ = RunLoop::main().addTimer(std::chrono::milliseconds(1000 / 12), true, [weak] {
        if (auto self = std::static_pointer_cast<UIActivityIndicatorView>(weak.lock())) {
            self->phase_ = (self->phase_ + 1) % kSpokes;
            setNeedsDisplay();
        }
    });
}

void UIActivityIndicatorView::stopAnimating()
{
    if (timer_ != 0) {
        RunLoop::main().cancelTimer(timer_);
        timer_ = 0;
    }
    setHidden(true);
}

void UIActivityIndicatorView::setColor(std::shared_ptr<UIColor> color)
{
    color_ = std::move(color);
    setNeedsDisplay();
}

void UIActivityIndicatorView::draw(CGContext& context, CGRect rect) const
{
    cairo_t* cr = context.handle();
    const double radius = std::min(rect.width(), rect.height()) / 2;
    if (radius <= 0) {
        return;
    }
    const CGColor c = color_ ? color_->cgColor() : CGColor{0.6, 0.6, 0.6, 1};
    cairo_save(cr);
    cairo_translate(cr, rect.midX(), rect.midY());
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, radius * 0.22);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current phase is brightest; the ones behind it fade out.
        const int age = (phase_ - i + kSpokes) % kSpokes;
        // The quarter turn taken off puts spoke 0 at the top.
        const double angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
        // With `phase_` 2, spoke 2 has age 0 and full alpha, spoke 1 has age 1 and 0.9 of it, and
        // spoke 3, the oldest at age 7, has 0.3.
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * (1.0 - 0.8 * age / kSpokes));
        cairo_move_to(cr, std::cos(angle) * radius * 0.45, std::sin(angle) * radius * 0.45);
        cairo_line_to(cr, std::cos(angle) * radius * 0.9, std::sin(angle) * radius * 0.9);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}
