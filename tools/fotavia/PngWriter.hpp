#pragma once

#include "ImageIO/CGImage.hpp"

#include <cstdint>
#include <vector>

// The image as a PNG file's bytes: 8-bit RGBA (un-premultiplied), deflate in stored blocks. Bigger than
// a compressed PNG, but any reader takes it, and it needs nothing beyond the standard library.
std::vector<std::uint8_t> encodePNG(const CGImage& image);
