#pragma once

#include <windows.h>

// A modal window of the program with a fixed dialog frame: the base of the frequency dialog, the options
// dialog and the input box. A derived class builds its controls in Build() and handles its commands.
class TDialog {
public:
    virtual ~TDialog();
    TDialog(const TDialog&) = delete;
    TDialog& operator=(const TDialog&) = delete;

    HWND Handle() const { return m_window; }

protected:
    TDialog() = default;

    // Creates the window of class `className` (registered here), hidden, with `caption` and a client area of
    // the given size in pixels at 96 dpi, centred on the screen.
    bool Create(const char* className, const char* caption, int clientWidth, int clientHeight, HWND owner);
    // Shows the window modally until End() is called or the window is closed through its frame.
    void ShowModal();
    void End() { m_done = true; }

    virtual void Build() = 0;
    // Handles a command from a control; IDOK comes from Enter and IDCANCEL from Escape.
    virtual void Command(int id, int code, HWND control) = 0;
    // The close box, Alt+F4 or the system menu: ends the modal run by default.
    virtual void CloseRequested() { End(); }

    HWND m_window = nullptr;
    HWND m_owner = nullptr;
    HWND m_focus = nullptr;  // the control that has the keyboard focus when the dialog is shown

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool m_done = false;
};
