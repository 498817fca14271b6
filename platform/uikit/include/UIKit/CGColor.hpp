#pragma once

// A colour in device RGB with straight (not premultiplied) alpha, components in 0...1.
struct CGColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const CGColor&) const = default;
};
