#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/ProcessEndWatch.h"

// A process-end watch that records what it is asked to watch; the test says when the end has come.
//
//   RecordingProcessEndWatch ends;
//   ends.Events = &ui.Events;   // optional: each Watch is also noted there, in order, as "watch:40,41"
//   ... ends.Watched == {40, 41}; ends.Ended = true;   // the next TakeEnded returns true, once
class RecordingProcessEndWatch : public ProcessEndWatch {
public:
    std::vector<ProcessId> Watched;              // the processes of the last Watch
    std::vector<std::string>* Events = nullptr;  // where each Watch is noted, when set
    int Watches = 0;                             // the Watch calls
    bool Ended = false;                          // what the next TakeEnded returns

    void Watch(const std::vector<ProcessId>& pids) override {
        ++Watches;
        Watched = pids;
        if (Events != nullptr) {
            std::string event = "watch:";
            for (std::size_t i = 0; i < pids.size(); ++i) {
                event += (i > 0 ? "," : "") + std::to_string(pids[i]);
            }
            Events->push_back(event);
        }
    }
    bool TakeEnded() override {
        const bool ended = Ended;
        Ended = false;
        return ended;
    }
};
