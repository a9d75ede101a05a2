#pragma once

#include <string>
#include <vector>

#include "app/Shell.h"
#include "ui/win32/Dialog.h"

// The options dialog: the display acted on, the default rate, the rate on battery and the three start-up switches.
// Built once at start-up and shown again by the main menu's "Options"; each change is stored at once through the
// application layer.
class OptionsDialog : public ModalDialog {
public:
    explicit OptionsDialog(Shell& shell) : m_shell(shell) {}

    // Builds the dialog, hidden, from the application layer's state at start-up.
    bool CreateHidden(HWND owner);
    // Shows the dialog modally (ShowOptions).
    void Show();
    // Reads the lists and the stored boxes again (the display may have changed).
    void Fill();

private:
    void Build() override;
    void Command(int id, int code, HWND control) override;
    // Creates the drop-down list `name` of the form holding `items`, with item `selected` chosen (-1: none).
    HWND CreateRateList(const char* name);

    Shell& m_shell;
    HWND DisplayList = nullptr;
    HWND RateList = nullptr;
    HWND BatteryRateList = nullptr;
    HWND OnlineCheckBox = nullptr;
    HWND TrayCheckBox = nullptr;
    HWND StartWithDesktopBox = nullptr;
};
