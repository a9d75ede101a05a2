#pragma once

#include <string>
#include <vector>

// The start latency and the return, each run at a random point of the program's second.
struct StartToSwitchTimes {
    std::vector<double> Start;   // ms from the exec of the program to the display at the profile's rate
    std::vector<double> Return;  // ms from the program's kill to the display back at the default rate
};

// `count` times: waits a random 0-1,000 ms, starts `program` (with `args`), times until the X display runs at
// `profileHz` (RandR events), kills it and times until the display is back at `defaultHz`. With `freshCopies`
// a directory, each run starts a copy of `program` of the same file name in a new folder below it, so that
// the program is never one seen before. Throws std::runtime_error when the display cannot be read or does
// not reach a rate within 5 s.
StartToSwitchTimes StartToSwitch(int count, int profileHz, int defaultHz, const std::string& program,
                                 const std::vector<std::string>& args, const std::string& freshCopies);
