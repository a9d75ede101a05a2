#pragma once

#include <memory>

#include "platform/DisplayDevice.h"

// The display backends compiled into this build. Each opener is a cheap probe: it returns the backend when its
// display answers and nullptr when it does not. OpenDisplayDevice tries them in order.

#ifdef _WIN32
// The Windows display-settings API on the primary display.
std::unique_ptr<DisplayDevice> OpenWin32Display();
#else
// X11 through RandR 1.2 or later: answers when an X server with that extension can be reached.
std::unique_ptr<DisplayDevice> OpenRandrDisplay();
#endif

// No display: no outputs, every change Failed. Always answers.
std::unique_ptr<DisplayDevice> OpenNullDisplay();
