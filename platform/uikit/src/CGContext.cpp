/*
 * Draws into a cairo context that it takes over and destroys at the end. The fill colour is held
 * here until fillRect hands it to cairo.
 */
#include "UIKit/CGContext.hpp"

#include <cairo.h>

CGContext::CGContext(_cairo* adopted) : cr_(adopted) {}

CGContext::~CGContext()
{
    if (cr_ != nullptr) {
        cairo_destroy(cr_);
    }
}

void CGContext::saveGState()
{
    cairo_save(cr_);
}

void CGContext::restoreGState()
{
    cairo_restore(cr_);
}

void CGContext::translate(double dx, double dy)
{
    cairo_translate(cr_, dx, dy);
}

void CGContext::setFillColor(const CGColor& color)
{
    fill_ = color;
}

void CGContext::fillRect(const CGRect& rect)
{
    cairo_save(cr_);
    // Replaces the pixels, alpha included, instead of blending, so a colour with alpha 0 clears
    // the rectangle. The surrounding save and restore keep this operator and colour out of later
    // drawing.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, fill_.red, fill_.green, fill_.blue, fill_.alpha);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void CGContextSetFillColorWithColor(CGContextRef context, const CGColor& color)
{
    if (context != nullptr) {
        context->setFillColor(color);
    }
}

void CGContextFillRect(CGContextRef context, const CGRect& rect)
{
    if (context != nullptr) {
        context->fillRect(rect);
    }
}
