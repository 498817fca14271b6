#pragma once

#include "Foundation/Result.hpp"

#include <string>

// Sets the legacy name property (WM_NAME) of the X window `window` on the display `display` (an Xlib
// `Display*`) to the UTF-8 `title`, in the encoding the window system can carry it in: plain Latin-1
// where the title fits it, compound text where it does not (Arabic, Cyrillic, CJK, ...), so that pagers
// and window lists that read only this property show the title right. The X library is opened at run
// time, like the windowing library that already loaded it.
vistello::Result<void> setX11WindowName(void* display, unsigned long window, const std::string& title);
