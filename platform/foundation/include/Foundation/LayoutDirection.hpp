#pragma once

namespace vistello {

// The frame-layout service's global setting for direction-dependent edges (start and end).
// leftToRight (the default): start is always left, end is always right.
// automatic: each view resolves start and end by its own effective layout direction.
enum class LayoutDirectionSetting { leftToRight, automatic };

LayoutDirectionSetting globalLayoutDirection();
void setGlobalLayoutDirection(LayoutDirectionSetting setting);

// The interface's own direction: right-to-left when the current language (locale variables) is written
// right to left (ar, he, fa, ur, ...).
bool interfaceIsRightToLeft();

} // namespace vistello
