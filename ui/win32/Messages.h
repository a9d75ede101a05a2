#pragma once

#include <windows.h>

// The private window messages of the program's main window. The tray icon's callback message is also what a
// test tool posts to stand in for the notification area.
inline constexpr UINT TrayCallbackMessage = WM_APP + 1;   // lParam: the mouse message on the icon
inline constexpr UINT VersionAnswerMessage = WM_APP + 2;  // wParam: request number, lParam: std::string*
inline constexpr UINT HandOverMessage = WM_APP + 3;       // a later start handed over its command line
inline constexpr UINT ProcessEndedMessage = WM_APP + 4;   // wParam: watch number, lParam: which process
inline constexpr UINT NewWindowMessage = WM_APP + 16;     // another program has shown a new top-level window

// The command identifiers of the main window's controls and menus.
enum CommandId : int {
    IdAdd = 101,               // sBitBtn1
    IdRemove = 102,            // sBitBtn2
    IdProfiles = 103,          // ListBox1
    IdLog = 104,               // Memo1
    IdStatus = 105,            // StatusBar1
    IdLogGroup = 106,          // GroupBox1
    IdPanel = 107,             // Panel1
    IdExit = 201,              // E1
    IdOptions = 202,           // S1
    IdAbout = 203,             // A1
    IdTrayExit = 210,          // E2
    IdQuickSwitchFirst = 300,  // the items of "Switch to >", in order
    IdQuickSwitchLast = 399,
};

// The controls of the dialogs.
enum DialogControlId : int {
    IdRateList = 110,         // sComboBox1
    IdOnlineCheck = 111,      // sCheckBox1 of the options dialog
    IdTrayCheck = 112,        // sCheckBox2 of the options dialog
    IdInputText = 113,        // the input box's edit field
    IdStartCheck = 114,       // sCheckBox3 of the options dialog
    IdDisplayList = 120,      // sDisplayList of the options dialog
    IdBatteryRateList = 121,  // sComboBox2 of the options dialog
};
