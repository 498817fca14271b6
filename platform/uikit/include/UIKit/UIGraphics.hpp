#pragma once

#include "UIKit/CGContext.hpp"
#include "UIKit/UIImage.hpp"

#include <Foundation/CGGeometry.hpp>
#include <memory>

// Image drawing contexts. Each thread has its own stack of contexts: begin pushes one, end pops it, and
// the current context is the top of the calling thread's stack.

// Begins a transparent context of `size` points at scale 1.
void UIGraphicsBeginImageContext(CGSize size);
// Begins a context of `size` points at `scale` (0 or less means 1); `opaque` starts it filled black.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
// The calling thread's current context; null when none was begun or the size was empty.
CGContextRef UIGraphicsGetCurrentContext();
// A snapshot of the current context's bitmap; null without a context.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
// Pops the current context; does nothing without one.
void UIGraphicsEndImageContext();
