#pragma once

#include <windows.h>

// The private window messages of the program's main window. The tray icon's callback message is also what a
// test tool posts to stand in for the notification area.
inline constexpr UINT TrayCallbackMessage = WM_APP + 1;    // lParam: the mouse message on the icon
inline constexpr UINT VersionAnswerMessage = WM_APP + 2;   // the version request has ended
inline constexpr UINT HandOverMessage = WM_APP + 3;        // a later start sent a request, or a launch ended
inline constexpr UINT ProcessEndedMessage = WM_APP + 4;    // a watched process has ended
inline constexpr UINT NewWindowMessage = WM_APP + 16;      // another program has shown a new top-level window
inline constexpr UINT DisplayNewsMessage = WM_APP + 17;    // the display changed: told once the change is done
inline constexpr UINT StartUpPassedMessage = WM_APP + 18;  // a message loop runs: the start-up's shared read ends
