#include "ui/win32/FrequencyDialog.h"

#include "ui/win32/Resource.h"
#include "ui/win32/WindowSetUp.h"

std::optional<int> FrequencyDialog::Choose(HWND owner, const std::vector<std::string>& rates, int selected) {
    FrequencyDialog form2(rates, selected);
    if (!form2.Create(FrequencyDialogForm, owner)) {
        return std::nullopt;
    }
    form2.ShowModal();
    return form2.m_result;
}

void FrequencyDialog::Build() {
    CreateFormControl(m_window, FrequencyDialogForm, "sLabel1", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);
    RateList = CreateFormControl(m_window, FrequencyDialogForm, "sComboBox1", "COMBOBOX",
                                 CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, m_fit);
    // The drop-down list's window reaches below the closed box by the height of its items.
    RECT list{};
    GetWindowRect(RateList, &list);
    SetWindowPos(RateList, nullptr, 0, 0, list.right - list.left, Scaled(200), SWP_NOMOVE | SWP_NOZORDER);
    for (const std::string& rate : m_rates) {
        SendMessageA(RateList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate.c_str()));
    }
    SendMessageA(RateList, CB_SETITEMHEIGHT, 0, Scaled(13));
    SendMessageA(RateList, CB_SETCURSEL, static_cast<WPARAM>(m_selected), 0);
    CreateFormControl(m_window, FrequencyDialogForm, "sLabel2", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);

    HWND ButtonBar = CreateFormControl(m_window, FrequencyDialogForm, "sPanel1", PanelClass, WS_CLIPSIBLINGS, m_fit,
                                       WS_EX_CONTROLPARENT);
    OkButton =
        CreateFormControl(ButtonBar, FrequencyDialogForm, "sBitBtn2", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, m_fit);
    HWND CancelButton =
        CreateFormControl(ButtonBar, FrequencyDialogForm, "sBitBtn1", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, m_fit);
    SetButtonPicture(OkButton, IDI_OK);
    SetButtonPicture(CancelButton, IDI_CANCEL);
    UpdateOkButton();
    m_focus = RateList;
}

// OK stays disabled while no rate is selected, so the dialog gives either a chosen rate or none.
void FrequencyDialog::UpdateOkButton() {
    EnableWindow(OkButton, SendMessageA(RateList, CB_GETCURSEL, 0, 0) != CB_ERR);
}

void FrequencyDialog::Command(int id, int code, HWND) {
    if (id == FormIds::RateList) {
        if (code == CBN_SELCHANGE) {
            UpdateOkButton();
        }
        return;
    }
    if (code != BN_CLICKED && id != IDOK && id != IDCANCEL) {
        return;
    }
    if (id == IDOK) {
        // Enter answers as OK only while OK can be pressed.
        const LRESULT index = SendMessageA(RateList, CB_GETCURSEL, 0, 0);
        if (index == CB_ERR) {
            return;
        }
        m_result = static_cast<int>(index);
        End();
    } else if (id == IDCANCEL) {
        m_result.reset();
        End();
    }
}
