#pragma once

#include <string>
#include <vector>

// Starts `command` and waits until the X server maps a top-level window whose title begins with
// `titlePrefix`; then ends the program (SIGTERM, SIGKILL after 5 s) and returns the milliseconds from the
// start to the map. Throws std::runtime_error when the display cannot be opened, the program cannot start,
// exits first, or maps no such window within `timeoutMs`.
double TimeToMap(const std::string& titlePrefix, const std::vector<std::string>& command, int timeoutMs);
