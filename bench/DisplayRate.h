#pragma once

#include <X11/Xlib.h>

#include <chrono>

// The rounded rate of the primary output's current mode (the first connected output with a CRTC when none is
// primary); 0 when it cannot be read.
int CurrentRate(Display* display);

// Waits until the display runs at `hz`, reading the rate again after every RandR event (and every 50 ms).
// Returns false when `deadline` passes first.
bool WaitForRate(Display* display, int hz, std::chrono::steady_clock::time_point deadline);
