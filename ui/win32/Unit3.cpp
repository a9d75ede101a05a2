/*
 * Shows the options and passes each change straight to the shell, whose answer is what the control
 * then displays. FormCreate creates the window from the Form3 layout, and Build fills the controls
 * from the state the shell reports. The third check box is left out there because Show sets it at
 * each opening. Since changes are handed over as they are made, closing has nothing to store or
 * undo, and OK and Cancel do the same.
 */
#include "ui/win32/Unit3.h"

#include "ui/win32/Messages.h"
#include "ui/win32/Resource.h"
#include "ui/win32/WindowSetUp.h"

bool TForm3::FormCreate(HWND owner) {
    return Create(Form3, owner);
}

void TForm3::Build() {
    const OptionsState state = m_shell.Form3Create();
    CreateFormControl(m_window, Form3, "sLabel1", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);
    sComboBox1 =
        CreateFormControl(m_window, Form3, "sComboBox1", "COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, m_fit);
    // The drop-down list's window reaches below the closed box by the height of its items.
    RECT list{};
    GetWindowRect(sComboBox1, &list);
    // The rectangle is in screen coordinates, so just its width is used; SWP_NOMOVE keeps the
    // place the form gave.
    SetWindowPos(sComboBox1, nullptr, 0, 0, list.right - list.left, Scaled(200), SWP_NOMOVE | SWP_NOZORDER);
    for (const std::string& rate : state.Rates) {
        SendMessageA(sComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate.c_str()));
    }
    SendMessageA(sComboBox1, CB_SETITEMHEIGHT, 0, Scaled(15));
    SendMessageA(sComboBox1, CB_SETCURSEL, static_cast<WPARAM>(state.Selected), 0);
    CreateFormControl(m_window, Form3, "sLabel2", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);

    sCheckBox1 = CreateFormControl(m_window, Form3, "sCheckBox1", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, m_fit);
    sCheckBox2 = CreateFormControl(m_window, Form3, "sCheckBox2", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, m_fit);
    sCheckBox3 = CreateFormControl(m_window, Form3, "sCheckBox3", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, m_fit);
    SendMessageA(sCheckBox1, BM_SETCHECK, state.OnlineCheck ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(sCheckBox2, BM_SETCHECK, state.Tray ? BST_CHECKED : BST_UNCHECKED, 0);

    HWND sPanel1 =
        CreateFormControl(m_window, Form3, "sPanel1", PanelClass, WS_CLIPSIBLINGS, m_fit, WS_EX_CONTROLPARENT);
    // The button is a child of the panel, so its place counts from the panel's corner. Its click
    // still arrives in Command, because PanelProc passes WM_COMMAND on to the panel's parent.
    HWND sBitBtn2 = CreateFormControl(sPanel1, Form3, "sBitBtn2", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, m_fit);
    const int iconSize = Scaled(16);
    SendMessageA(sBitBtn2, BM_SETIMAGE, IMAGE_ICON,
                 reinterpret_cast<LPARAM>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_OK), IMAGE_ICON,
                                                     iconSize, iconSize, LR_SHARED)));
    m_focus = sBitBtn2;
}

// An automatic check box has already changed when BN_CLICKED arrives, so the state read is the new
// one. The shell's answer is written back: if the user ticks a box and the shell returns false,
// the tick goes away again. BM_SETCHECK raises no BN_CLICKED, so writing back does not call the
// handler anew.
void TForm3::Command(int id, int code, HWND) {
    switch (id) {
        case IDOK:
        // The Esc key arrives as IDCANCEL through IsDialogMessage, although Build makes no such
        // button.
        case IDCANCEL:
            End();
            break;
        case IdOnlineCheck:
            if (code == BN_CLICKED) {
                const bool checked = SendMessageA(sCheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED;
                const bool shown = m_shell.sCheckBox1Click(checked);
                SendMessageA(sCheckBox1, BM_SETCHECK, shown ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            break;
        case IdTrayCheck:
            if (code == BN_CLICKED) {
                const bool checked = SendMessageA(sCheckBox2, BM_GETCHECK, 0, 0) == BST_CHECKED;
                const bool shown = m_shell.sCheckBox2Click(checked);
                SendMessageA(sCheckBox2, BM_SETCHECK, shown ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            break;
        case IdStartCheck:
            if (code == BN_CLICKED) {
                const bool checked = SendMessageA(sCheckBox3, BM_GETCHECK, 0, 0) == BST_CHECKED;
                const bool shown = m_shell.sCheckBox3Click(checked);
                SendMessageA(sCheckBox3, BM_SETCHECK, shown ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            break;
        case IdRateList:
            if (code == CBN_SELCHANGE) {
                const LRESULT index = SendMessageA(sComboBox1, CB_GETCURSEL, 0, 0);
                // No selection goes to the shell as -1. The index it returns is selected in turn,
                // which raises no further CBN_SELCHANGE.
                const int shown = m_shell.sComboBox1Change(index == CB_ERR ? -1 : static_cast<int>(index));
                SendMessageA(sComboBox1, CB_SETCURSEL, static_cast<WPARAM>(shown), 0);
            }
            break;
        default:
            break;
    }
}

// Needs a successful FormCreate before it, as the check box must exist. The box is set before
// ShowModal so that the dialog opens with the current state.
void TForm3::Show() {
    // Whether the program starts with the desktop is the system's to tell, afresh at each opening.
    SendMessageA(sCheckBox3, BM_SETCHECK, m_shell.Form3Show() ? BST_CHECKED : BST_UNCHECKED, 0);
    ShowModal();
}
