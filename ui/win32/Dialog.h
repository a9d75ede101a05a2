#pragma once

#include <windows.h>

#include "ui/forms/Forms.h"

// A modal window of the program with a fixed dialog frame: the base of the frequency dialog, the options
// dialog and the input box. A derived class builds its controls in Build() and handles its commands.
class ModalDialog {
public:
    virtual ~ModalDialog();
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

    HWND Handle() const { return m_window; }

protected:
    ModalDialog() = default;

    // Creates the window `form` describes (its class registered here), hidden, with `caption` (the form's when
    // null) and the form's client area, grown where the program's font needs more; centred on the screen.
    bool Create(const WindowForm& form, HWND owner, const char* caption = nullptr);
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
    FormFit m_fit;           // how much the form grows so that its texts fit

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool m_done = false;
};
