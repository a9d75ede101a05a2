#include "ui/win32/Unit3.h"

#include "ui/win32/Messages.h"
#include "ui/win32/Resource.h"
#include "ui/win32/WindowSetUp.h"

bool TForm3::FormCreate(HWND owner) {
    return Create("TForm3", "Options", 176, 150, owner);
}

void TForm3::Build() {
    const OptionsState state = m_shell.Form3Create();
    CreateControl(m_window, "STATIC", "Default Frequency:", SS_LEFT | SS_NOPREFIX, 23, 23, 115, 13, -1);
    sComboBox1 = CreateControl(m_window, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 23, 39, 115, 200,
                               IdRateList);
    for (const std::string& rate : state.Rates) {
        SendMessageA(sComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate.c_str()));
    }
    SendMessageA(sComboBox1, CB_SETITEMHEIGHT, 0, Scaled(15));
    SendMessageA(sComboBox1, CB_SETCURSEL, static_cast<WPARAM>(state.Selected), 0);
    CreateControl(m_window, "STATIC", "Hz", SS_LEFT | SS_NOPREFIX, 142, 43, 20, 13, -1);

    // The three boxes stack at the bottom, above the button panel.
    sCheckBox1 = CreateControl(m_window, "BUTTON", "Check online for new versions", BS_AUTOCHECKBOX | WS_TABSTOP, 8,
                               150 - 33 - 3 * 17, 168, 17, IdOnlineCheck);
    sCheckBox2 = CreateControl(m_window, "BUTTON", "Minimize to tray", BS_AUTOCHECKBOX | WS_TABSTOP, 8,
                               150 - 33 - 2 * 17, 168, 17, IdTrayCheck);
    sCheckBox3 = CreateControl(m_window, "BUTTON", "Start with the desktop", BS_AUTOCHECKBOX | WS_TABSTOP, 8,
                               150 - 33 - 17, 168, 17, IdStartCheck);
    SendMessageA(sCheckBox1, BM_SETCHECK, state.OnlineCheck ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(sCheckBox2, BM_SETCHECK, state.Tray ? BST_CHECKED : BST_UNCHECKED, 0);

    HWND sPanel1 =
        CreateControl(m_window, PanelClass, "", WS_CLIPSIBLINGS, 0, 150 - 33, 176, 33, -1, WS_EX_CONTROLPARENT);
    HWND sBitBtn2 = CreateControl(sPanel1, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 51, 4, 75, 25, IDOK);
    const int iconSize = Scaled(16);
    SendMessageA(sBitBtn2, BM_SETIMAGE, IMAGE_ICON,
                 reinterpret_cast<LPARAM>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_OK), IMAGE_ICON,
                                                     iconSize, iconSize, LR_SHARED)));
    m_focus = sBitBtn2;
}

void TForm3::Command(int id, int code, HWND) {
    switch (id) {
        case IDOK:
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
                const int shown = m_shell.sComboBox1Change(index == CB_ERR ? -1 : static_cast<int>(index));
                SendMessageA(sComboBox1, CB_SETCURSEL, static_cast<WPARAM>(shown), 0);
            }
            break;
        default:
            break;
    }
}

void TForm3::Show() {
    // Whether the program starts with the desktop is the system's to tell, afresh at each opening.
    SendMessageA(sCheckBox3, BM_SETCHECK, m_shell.Form3Show() ? BST_CHECKED : BST_UNCHECKED, 0);
    ShowModal();
}
