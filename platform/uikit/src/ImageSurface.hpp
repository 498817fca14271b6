#pragma once

#include <cairo.h>

// A cleared ARGB32 image surface of `width` x `height` pixels (a surface in an error state when it cannot
// be made, as cairo_image_surface_create gives). Canvases the size of a card or a window are several
// MiB: their pixels get a mapping of their own, prefaulted in one call and backed by huge pages where the
// system offers them, since faulting in thousands of fresh 4 KiB pages one by one is most of what drawing
// the first frame costs (far more under virtual machines that shadow page tables). Small surfaces come
// from cairo as usual.
cairo_surface_t* createImageSurface(int width, int height);
