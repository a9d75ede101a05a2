#pragma once

#include <optional>
#include <string>
#include <vector>

// The answer of a Yes/No/Cancel question; closing the question's window answers Cancel.
enum class Answer { Yes, No, Cancel };

// The icon of a question: the confirmation icon (Remove) or the information icon (the new-version question).
enum class QuestionKind { Confirmation, Information };

// What a front end does for the application layer: the port every front end (Qt, Win32) implements.
// Texts are 8-bit bytes in the system's code page; a front end converts them for display at its edge.
// Every call comes on the UI thread. The modal calls (InputQuery, ChooseFrequency, Ask, ShowMessage,
// ShowErrorReport) run the event loop until answered, so timer ticks and hand-overs may arrive meanwhile.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Appends "<date and time> | <message>" at the end of the event log: the user's short date, a
    // space and the long time; the date alone while hour, minute and second are all zero.
    virtual void AddLog(const std::string& message) = 0;
    // Sets the main window's caption.
    virtual void SetCaption(const std::string& caption) = 0;
    // Sets the status bar's profile panel (the second panel).
    virtual void SetProfilePanel(const std::string& text) = 0;
    // Sets the tray icon's hint.
    virtual void SetTrayHint(const std::string& hint) = 0;

    // The profile list as shown; the application layer holds the lines and their bytes.
    // Replaces every line of the list.
    virtual void SetProfileLines(const std::vector<std::string>& lines) = 0;
    // Appends one line at the end of the list.
    virtual void AppendProfileLine(const std::string& line) = 0;
    // Returns the index of the selected line, -1 when none is selected.
    virtual int SelectedProfileLine() = 0;
    // Deletes the line at `index` and leaves no line selected.
    virtual void DeleteProfileLine(int index) = 0;

    // The input box: `caption`, `prompt` and an edit field holding `text`. Returns the edited text on OK,
    // nothing on Cancel or when the box is closed.
    virtual std::optional<std::string> InputQuery(const std::string& caption, const std::string& prompt,
                                                  const std::string& text) = 0;
    // Shows a fresh frequency dialog (FrequencyDialog) modally with `rates` in their order and item `selected` chosen
    // (-1: none). Returns the index chosen when OK was pressed (-1 when OK was pressed with nothing chosen),
    // nothing on Cancel, Escape or the close box.
    virtual std::optional<int> ChooseFrequency(const std::vector<std::string>& rates, int selected) = 0;
    // Asks `text` in a message dialog titled `title` with the icon of `kind` and the buttons Yes, No, Cancel.
    virtual Answer Ask(QuestionKind kind, const std::string& title, const std::string& text) = 0;
    // Shows `text` in a message box titled `title` with the information icon and OK (the About message).
    virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
    // Shows the standard error report: a message box titled "Vantrel", error icon, OK, showing `text` as it is
    // (the application layer has already applied the full-stop rule). Shown as plain text.
    virtual void ShowErrorReport(const std::string& text) = 0;

    // Hides the main window and its task-bar entry (to the tray; minimises where no tray exists).
    virtual void HideToTray() = 0;
    // Shows the main window again, in front, in the state it left.
    virtual void RestoreFromTray() = 0;
    // Opens `url` in the user's default web browser; where none opens, shows `url` in a message the user can copy
    // it from.
    virtual void OpenUrl(const std::string& url) = 0;
    // Lets the event loop handle the messages already waiting, once.
    virtual void ProcessMessages() = 0;
    // Watches `descriptor` for reading in the event loop, in place of the one watched before (-1: none), and calls
    // Shell::PowerSourceChanged on the UI thread each time it turns readable. The power source's descriptor can
    // change with each OnBattery call, which only the application layer makes, so it tells the front end which
    // one to watch right after the call; the front end could not see a change in time by itself.
    virtual void WatchPowerEvents(int descriptor) = 0;
    // Watches `descriptor` for reading in the event loop, in place of the one watched before (-1: none), and calls
    // Shell::DisplayChanged on the UI thread each time it turns readable: the display's change events, whose
    // descriptor only the application layer sees change (DisplayDevice::ChangeDescriptor).
    virtual void WatchDisplayEvents(int descriptor) = 0;
    // The display's outputs or modes may have changed: an options dialog on screen reads its lists again
    // (Shell::OptionsContents); a hidden one reads them at its next opening anyway.
    virtual void RefreshOptions() = 0;
    // Stops the delayed start timer, so the delayed start step never runs again.
    virtual void StopDelayedStart() = 0;
    // Ends the event loop and so the program.
    virtual void Quit() = 0;
};
