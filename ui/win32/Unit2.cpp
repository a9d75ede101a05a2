/*
 * Lets the user pick one rate from a list and hands back its index. Choose keeps the dialog on the
 * stack, runs it modally and then reads m_result, which Command sets just before it ends the
 * dialog. An empty result means that the dialog was cancelled or could not be created, while -1
 * means that OK was pressed with nothing chosen.
 */
#include "ui/win32/Unit2.h"

#include "ui/win32/Messages.h"
#include "ui/win32/Resource.h"
#include "ui/win32/WindowSetUp.h"

std::optional<int> TForm2::Choose(HWND owner, const std::vector<std::string>& rates, int selected) {
    TForm2 form2(rates, selected);
    if (!form2.Create("TForm2", "Frequency ", 299, 124, owner)) {
        return std::nullopt;
    }
    form2.ShowModal();
    return form2.m_result;
}

void TForm2::Build() {
    CreateControl(m_window, "STATIC", "Select frequency for the profile:", SS_LEFT | SS_NOPREFIX, 8, 40, 158, 13, -1);
    // The height of a drop-down list counts its opened part, so 200 is the room for the items and
    // not for the closed box.
    sComboBox1 = CreateControl(m_window, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 168, 37, 97, 200,
                               IdRateList);
    for (const std::string& rate : m_rates) {
        SendMessageA(sComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate.c_str()));
    }
    SendMessageA(sComboBox1, CB_SETITEMHEIGHT, 0, Scaled(13));
    // A selection of -1 leaves the box empty.
    SendMessageA(sComboBox1, CB_SETCURSEL, static_cast<WPARAM>(m_selected), 0);
    CreateControl(m_window, "STATIC", "Hz", SS_LEFT | SS_NOPREFIX, 268, 40, 20, 13, -1);

    // The panel takes the lowest 33 of the 124 pixels, so its top is at 91. WS_EX_CONTROLPARENT
    // lets the Tab key reach the buttons inside it.
    HWND sPanel1 =
        CreateControl(m_window, PanelClass, "", WS_CLIPSIBLINGS, 0, 124 - 33, 299, 33, -1, WS_EX_CONTROLPARENT);
    HWND sBitBtn2 = CreateControl(sPanel1, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 140, 4, 75, 25, IDOK);
    HWND sBitBtn1 = CreateControl(sPanel1, "BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 218, 4, 75, 25, IDCANCEL);
    const int iconSize = Scaled(16);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // LR_SHARED leaves the icon with the system, so it must not be destroyed here.
    SendMessageA(sBitBtn2, BM_SETIMAGE, IMAGE_ICON,
                 reinterpret_cast<LPARAM>(
                     LoadImageA(instance, MAKEINTRESOURCEA(IDI_OK), IMAGE_ICON, iconSize, iconSize, LR_SHARED)));
    SendMessageA(sBitBtn1, BM_SETIMAGE, IMAGE_ICON,
                 reinterpret_cast<LPARAM>(
                     LoadImageA(instance, MAKEINTRESOURCEA(IDI_CANCEL), IMAGE_ICON, iconSize, iconSize, LR_SHARED)));
    m_focus = sComboBox1;
}

void TForm2::Command(int id, int code, HWND) {
    if (code != BN_CLICKED && id != IDOK && id != IDCANCEL) {
        return;
    }
    if (id == IDOK) {
        const LRESULT index = SendMessageA(sComboBox1, CB_GETCURSEL, 0, 0);
        m_result = index == CB_ERR ? -1 : static_cast<int>(index);
        End();
    } else if (id == IDCANCEL) {
        m_result.reset();
        End();
    }
}
