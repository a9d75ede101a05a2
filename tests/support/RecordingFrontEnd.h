#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/FrontEnd.h"

// A front end that records what the application layer asks of it, in order, and answers the modal calls
// from scripts the test fills beforehand.
//
//   RecordingFrontEnd ui;
//   ui.InputAnswers = {std::string("game.exe")};   // one answer per InputQuery; nullopt is Cancel
//   ui.FrequencyAnswers = {1};                     // one per ChooseFrequency; nullopt is Cancel
//   ui.AskAnswers = {Answer::Yes};                 // one per Ask
//   ... ui.Events == {"input:Executable to watch|exe:|notepad.exe", "frequency:100,144,60|2", ...}
//
// A modal call beyond its script is recorded and answered as Cancel (nothing, Answer::Cancel). Events holds
// every call as "<kind>:<details>"; Log holds the AddLog messages alone, Lines the profile list as shown, Panel and
// Hint the last profile panel and tray hint.
class RecordingFrontEnd : public FrontEnd {
public:
    std::vector<std::string> Events;
    std::vector<std::string> Log;
    std::vector<std::string> Lines;
    int Selected = -1;
    std::string Caption;
    std::string Panel = "NONE";
    std::string Hint;
    std::vector<std::string> Reports;  // texts of ShowErrorReport, in order
    bool Hidden = false;

    std::deque<std::optional<std::string>> InputAnswers;
    std::deque<std::optional<int>> FrequencyAnswers;
    std::deque<Answer> AskAnswers;
    // Runs inside ShowErrorReport, while the report would be on screen (its event loop runs timers).
    std::function<void()> WhileReportOpen;

    void AddLog(const std::string& message) override {
        Log.push_back(message);
        Events.push_back("log:" + message);
    }
    void SetCaption(const std::string& caption) override {
        Caption = caption;
        Events.push_back("caption:" + caption);
    }
    void SetProfilePanel(const std::string& text) override {
        Panel = text;
        Events.push_back("panel:" + text);
    }
    void SetTrayHint(const std::string& hint) override {
        Hint = hint;
        Events.push_back("hint:" + hint);
    }

    void SetProfileLines(const std::vector<std::string>& lines) override {
        Lines = lines;
        Events.push_back("lines:" + Joined(lines, "|"));
    }
    void AppendProfileLine(const std::string& line) override {
        Lines.push_back(line);
        Events.push_back("append:" + line);
    }
    int SelectedProfileLine() override { return Selected; }
    void DeleteProfileLine(int index) override {
        Lines.erase(Lines.begin() + index);
        Selected = -1;
        Events.push_back("delete:" + std::to_string(index));
    }

    std::optional<std::string> InputQuery(const std::string& caption, const std::string& prompt,
                                          const std::string& text) override {
        Events.push_back("input:" + caption + "|" + prompt + "|" + text);
        return Next(InputAnswers, std::optional<std::string>());
    }
    std::optional<int> ChooseFrequency(const std::vector<std::string>& rates, int selected) override {
        Events.push_back("frequency:" + Joined(rates, ",") + "|" + std::to_string(selected));
        return Next(FrequencyAnswers, std::optional<int>());
    }
    Answer Ask(QuestionKind kind, const std::string& title, const std::string& text) override {
        Events.push_back(std::string(kind == QuestionKind::Confirmation ? "confirm:" : "inform:") + title + "|" + text);
        return Next(AskAnswers, Answer::Cancel);
    }
    void ShowMessage(const std::string& title, const std::string& text) override {
        Events.push_back("message:" + title + "|" + text);
    }
    void ShowErrorReport(const std::string& text) override {
        Reports.push_back(text);
        Events.push_back("report:" + text);
        if (WhileReportOpen) {
            WhileReportOpen();
        }
    }

    void HideToTray() override {
        Hidden = true;
        Events.push_back("hide");
    }
    void RestoreFromTray() override {
        Hidden = false;
        Events.push_back("restore");
    }
    void OpenUrl(const std::string& url) override { Events.push_back("open:" + url); }
    void ProcessMessages() override { Events.push_back("process-messages"); }
    void StopDelayedStart() override { Events.push_back("stop-timer2"); }
    void WatchPowerEvents(int descriptor) override { Events.push_back("power-watch:" + std::to_string(descriptor)); }
    void RefreshOptions() override { Events.push_back("refresh-options"); }
    void WatchDisplayEvents(int descriptor) override {
        Events.push_back("display-watch:" + std::to_string(descriptor));
    }
    void Quit() override { Events.push_back("quit"); }

    // The events whose text starts with `prefix`, in order.
    std::vector<std::string> EventsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& event : Events) {
            if (event.rfind(prefix, 0) == 0) {
                found.push_back(event);
            }
        }
        return found;
    }

    static std::string Joined(const std::vector<std::string>& parts, const std::string& separator) {
        std::string text;
        for (size_t i = 0; i < parts.size(); ++i) {
            text += (i > 0 ? separator : "") + parts[i];
        }
        return text;
    }

private:
    template <class T>
    static T Next(std::deque<T>& script, T otherwise) {
        if (script.empty()) {
            return otherwise;
        }
        T answer = script.front();
        script.pop_front();
        return answer;
    }
};
