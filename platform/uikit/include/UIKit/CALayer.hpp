#pragma once

// The part of a view's backing layer that code sets directly.
struct CALayer {
    double cornerRadius = 0;
};
