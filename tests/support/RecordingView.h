#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/Watcher.h"

// A watcher view that records what it is told, in order.
//
// Log holds the messages passed to AddLog (without date and time). Panel follows the profile panel
// ("NONE" at start); Hint holds the profile text of the last ShowCurrentProfile call (the part of the tray
// hint after "Current profile: "), which ShowNoProfile leaves alone. Events holds every call in order as
// "log:<message>", "show:<exe> @ <hz>Hz" or "none".
class RecordingView : public WatcherView {
public:
    std::vector<std::string> Log;
    std::string Panel = "NONE";
    std::string Hint;
    int NoneResets = 0;
    std::vector<std::pair<std::string, std::string>> Shown;  // (exeFile, hzText) of each ShowCurrentProfile
    std::vector<std::string> Events;

    void AddLog(const std::string& message) override {
        Log.push_back(message);
        Events.push_back("log:" + message);
    }

    void ShowCurrentProfile(const std::string& exeFile, const std::string& hzText) override {
        Panel = exeFile + " @ " + hzText + "Hz";
        Hint = Panel;
        Shown.emplace_back(exeFile, hzText);
        Events.push_back("show:" + Panel);
    }

    void ShowNoProfile() override {
        Panel = "NONE";
        ++NoneResets;
        Events.push_back("none");
    }
};
