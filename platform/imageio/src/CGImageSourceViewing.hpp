#pragma once

#include "ImageIO/CGImageSource.hpp"

#include <cstdint>
#include <memory>
#include <span>

// A source over bytes that the caller keeps alive and unchanged for the source's whole life, seen in
// place rather than copied: for a probe that is done with the source before it returns. Null as
// CGImageSourceCreateWithData answers null.
std::shared_ptr<CGImageSource> CGImageSourceViewingData(std::span<const std::uint8_t> bytes);
