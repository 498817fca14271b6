/*
 * Plain value types for geometry: a rectangle stores an origin and a size, and its edges and
 * centre are computed from them on each call.
 */
#pragma once

// Points, sizes and rectangles in points (doubles), with the platform's field names.
struct CGPoint {
    double x = 0;
    double y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    double width = 0;
    double height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // Min edges are inside and max edges outside, so adjoining rectangles do not both claim a
    // shared edge: CGRectMake(0, 0, 10, 10) contains (0, 0) but not (10, 5).
    bool contains(CGPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool operator==(const CGRect&) const = default;
};

inline constexpr CGRect CGRectZero{};

inline CGRect CGRectMake(double x, double y, double width, double height)
{
    return CGRect{{x, y}, {width, height}};
}
