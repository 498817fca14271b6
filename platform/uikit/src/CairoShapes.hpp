#pragma once

#include <cairo.h>

#include <Foundation/CGGeometry.hpp>
#include <algorithm>
#include <numbers>

// Adds `rect` to the current path, its corners rounded by `radius` (clamped to half the shorter side).
inline void addRoundedRect(cairo_t* cr, const CGRect& rect, double radius)
{
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) {
        cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
        return;
    }
    constexpr double kPi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, rect.maxX() - r, rect.minY() + r, r, -kPi / 2, 0);
    cairo_arc(cr, rect.maxX() - r, rect.maxY() - r, r, 0, kPi / 2);
    cairo_arc(cr, rect.minX() + r, rect.maxY() - r, r, kPi / 2, kPi);
    cairo_arc(cr, rect.minX() + r, rect.minY() + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}
