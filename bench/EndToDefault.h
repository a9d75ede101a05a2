#pragma once

#include <string>
#include <vector>

// Measures how soon the running program returns the display to its default rate once a profile's program
// ends: `count` times, starts `program` (with the argument 600), waits until the X display's primary output
// runs at `profileHz`, kills the program (SIGKILL, reaped at once, as a shell would) and times until the output
// runs at `defaultHz` again, watching RandR's events. Returns the milliseconds of each round; throws
// std::runtime_error when the display does not answer or does not change within 5 s.
std::vector<double> EndToDefault(int count, int profileHz, int defaultHz, const std::string& program);
