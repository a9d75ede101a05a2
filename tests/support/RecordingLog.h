#pragma once

#include <string>
#include <vector>

#include "core/EventLog.h"

// An event log that records its lines (without date and time), in order.
class RecordingLog : public EventLog {
public:
    std::vector<std::string> Log;

    void AddLog(const std::string& message) override { Log.push_back(message); }
};
