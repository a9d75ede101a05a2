/*
 * Fills the options dialog from the shell and passes each change the user makes straight back to
 * it. Build creates the controls, and Fill loads them from one OptionsState; Show runs Fill again
 * before each modal run. Command handles the controls' notifications: it reads the control, calls
 * the shell, then displays what the shell returned, so the shell has the last word on what is
 * shown. List entries travel as positions, with -1 for no selection, so the lists must keep the
 * order in which the shell gave them.
 */
#include "ui/win32/OptionsDialog.h"

#include "ui/win32/Resource.h"
#include "ui/win32/WindowSetUp.h"

namespace {

// The drop-down list's window reaches below the closed box by the height of its items.
void DropDownHeight(HWND box) {
    // Only the width is taken from this rectangle, so its screen coordinates need no conversion.
    // SWP_NOZORDER keeps the box's place in the tab order.
    RECT list{};
    GetWindowRect(box, &list);
    SetWindowPos(box, nullptr, 0, 0, list.right - list.left, Scaled(200), SWP_NOMOVE | SWP_NOZORDER);
}

// Replaces the list's items with `items` and selects item `selected` (-1: none).
void FillList(HWND box, const std::vector<std::string>& items, int selected) {
    SendMessageA(box, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    // A selection of -1 clears the box. CB_SETCURSEL sends no CBN_SELCHANGE, so Command can refill
    // a list without being called again for it.
    SendMessageA(box, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Makes the open list as wide as its longest item, so that a long monitor name shows whole there.
void FitDroppedWidth(HWND box, const std::vector<std::string>& items) {
    HDC dc = GetDC(box);
    if (dc == nullptr) {
        return;
    }
    const auto font = reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0));
    // A fresh device context holds the system font, so the text would be measured wrongly without
    // the box's own. A null answer to WM_GETFONT means the box uses the system font, and nothing
    // needs selecting.
    const HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    int widest = 0;
    for (const std::string& item : items) {
        SIZE size{};
        if (GetTextExtentPoint32A(dc, item.c_str(), static_cast<int>(item.size()), &size) && size.cx > widest) {
            widest = size.cx;
        }
    }
    if (old != nullptr) {
        SelectObject(dc, old);
    }
    ReleaseDC(box, dc);
    // The scroll bar takes its room from the list's width, so it is added to the text. With a
    // widest name of 200, a scroll bar of 17 and a scaled margin of 8, the list opens 225 wide. An
    // empty list leaves just the last two, and Windows never opens it narrower than the box.
    SendMessageA(box, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + GetSystemMetrics(SM_CXVSCROLL) + Scaled(8)), 0);
}

}  // namespace

bool OptionsDialog::CreateHidden(HWND owner) {
    return Create(OptionsDialogForm, owner);
}

void OptionsDialog::Build() {
    CreateFormControl(m_window, OptionsDialogForm, "sDisplayLabel", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);
    DisplayList = CreateFormControl(m_window, OptionsDialogForm, "sDisplayList", "COMBOBOX",
                                    CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, m_fit);
    DropDownHeight(DisplayList);
    CreateFormControl(m_window, OptionsDialogForm, "sLabel1", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);
    RateList = CreateRateList("sComboBox1");
    CreateFormControl(m_window, OptionsDialogForm, "sLabel2", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);
    CreateFormControl(m_window, OptionsDialogForm, "sLabel3", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);
    BatteryRateList = CreateRateList("sComboBox2");
    CreateFormControl(m_window, OptionsDialogForm, "sLabel4", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);

    OnlineCheckBox =
        CreateFormControl(m_window, OptionsDialogForm, "sCheckBox1", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, m_fit);
    TrayCheckBox =
        CreateFormControl(m_window, OptionsDialogForm, "sCheckBox2", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, m_fit);
    StartWithDesktopBox =
        CreateFormControl(m_window, OptionsDialogForm, "sCheckBox3", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, m_fit);

    // The OK button is a child of this bar, not of the dialog, and WS_EX_CONTROLPARENT lets the
    // Tab key reach it there.
    HWND ButtonBar = CreateFormControl(m_window, OptionsDialogForm, "sPanel1", PanelClass, WS_CLIPSIBLINGS, m_fit,
                                       WS_EX_CONTROLPARENT);
    HWND OkButton =
        CreateFormControl(ButtonBar, OptionsDialogForm, "sBitBtn2", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, m_fit);
    SetButtonPicture(OkButton, IDI_OK);
    m_focus = OkButton;
    // Comes last because it sends messages to the lists and check boxes created above.
    Fill();
}

// Leaves StartWithDesktopBox alone; Show sets that one.
void OptionsDialog::Fill() {
    const OptionsState state = m_shell.OptionsContents();
    FillList(DisplayList, state.Displays, state.SelectedDisplay);
    FitDroppedWidth(DisplayList, state.Displays);
    FillList(RateList, state.Rates, state.Selected);
    FillList(BatteryRateList, state.BatteryRates, state.BatterySelected);
    SendMessageA(OnlineCheckBox, BM_SETCHECK, state.OnlineCheck ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(TrayCheckBox, BM_SETCHECK, state.Tray ? BST_CHECKED : BST_UNCHECKED, 0);
}

HWND OptionsDialog::CreateRateList(const char* name) {
    HWND list = CreateFormControl(m_window, OptionsDialogForm, name, "COMBOBOX",
                                  CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, m_fit);
    DropDownHeight(list);
    // Index 0 sets the height of the list's items; -1 would mean the closed box's field.
    SendMessageA(list, CB_SETITEMHEIGHT, 0, Scaled(15));
    return list;
}

void OptionsDialog::Command(int id, int code, HWND) {
    switch (id) {
        // Both just close the dialog: each change went to the shell when it was made, so
        // cancelling takes nothing back.
        case IDOK:
        case IDCANCEL:
            End();
            break;
        case FormIds::OnlineCheck:
            if (code == BN_CLICKED) {
                // An automatic check box has already toggled when BN_CLICKED arrives, so this
                // reads the new state. If the shell answers with the old one, the tick goes back.
                const bool checked = SendMessageA(OnlineCheckBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
                const bool shown = m_shell.SetOnlineCheck(checked);
                SendMessageA(OnlineCheckBox, BM_SETCHECK, shown ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            break;
        case FormIds::TrayCheck:
            if (code == BN_CLICKED) {
                const bool checked = SendMessageA(TrayCheckBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
                const bool shown = m_shell.SetMinimizeToTray(checked);
                SendMessageA(TrayCheckBox, BM_SETCHECK, shown ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            break;
        case FormIds::StartCheck:
            if (code == BN_CLICKED) {
                const bool checked = SendMessageA(StartWithDesktopBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
                const bool shown = m_shell.SetStartWithDesktop(checked);
                SendMessageA(StartWithDesktopBox, BM_SETCHECK, shown ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            break;
        case FormIds::DisplayList:
            if (code == CBN_SELCHANGE) {
                const LRESULT index = SendMessageA(DisplayList, CB_GETCURSEL, 0, 0);
                const DisplayPick pick = m_shell.ChooseDisplay(index == CB_ERR ? -1 : static_cast<int>(index));
                SendMessageA(DisplayList, CB_SETCURSEL, static_cast<WPARAM>(pick.SelectedDisplay), 0);
                // Each display brings its own rates, so both rate lists are rebuilt; otherwise
                // their positions would still refer to the previous display.
                FillList(RateList, pick.Rates, pick.Selected);
                FillList(BatteryRateList, pick.BatteryRates, pick.BatterySelected);
            }
            break;
        case FormIds::RateList:
            if (code == CBN_SELCHANGE) {
                const LRESULT index = SendMessageA(RateList, CB_GETCURSEL, 0, 0);
                // Passes the position, not the rate: picking the third entry sends 2, and an
                // answer of 0 moves the box back to the first.
                const int shown = m_shell.SetDefaultRate(index == CB_ERR ? -1 : static_cast<int>(index));
                SendMessageA(RateList, CB_SETCURSEL, static_cast<WPARAM>(shown), 0);
            }
            break;
        case FormIds::BatteryRateList:
            if (code == CBN_SELCHANGE) {
                const LRESULT index = SendMessageA(BatteryRateList, CB_GETCURSEL, 0, 0);
                const int shown = m_shell.SetBatteryRate(index == CB_ERR ? -1 : static_cast<int>(index));
                SendMessageA(BatteryRateList, CB_SETCURSEL, static_cast<WPARAM>(shown), 0);
            }
            break;
        default:
            break;
    }
}

void OptionsDialog::Show() {
    // The outputs and their rates as they are now, and whether the program starts with the desktop (the system's
    // to tell), afresh at each opening.
    Fill();
    SendMessageA(StartWithDesktopBox, BM_SETCHECK, m_shell.OptionsShown() ? BST_CHECKED : BST_UNCHECKED, 0);
    ShowModal();
}
