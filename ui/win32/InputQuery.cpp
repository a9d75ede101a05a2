#include "ui/win32/InputQuery.h"

#include "ui/win32/WindowSetUp.h"

std::optional<std::string> InputBox::Ask(HWND owner, const std::string& caption, const std::string& prompt,
                                         const std::string& text) {
    InputBox box(prompt, text);
    if (!box.Create(InputQueryForm, owner, caption.c_str())) {
        return std::nullopt;
    }
    box.ShowModal();
    return box.m_result;
}

void InputBox::Build() {
    HWND prompt = CreateFormControl(m_window, InputQueryForm, "Prompt", "STATIC", SS_LEFT | SS_NOPREFIX, m_fit);
    SetWindowTextA(prompt, m_prompt.c_str());
    m_edit = CreateFormControl(m_window, InputQueryForm, "Edit", "EDIT", ES_AUTOHSCROLL | WS_TABSTOP, m_fit,
                               WS_EX_CLIENTEDGE);
    SetWindowTextA(m_edit, m_text.c_str());
    CreateFormControl(m_window, InputQueryForm, "OKButton", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, m_fit);
    CreateFormControl(m_window, InputQueryForm, "CancelButton", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, m_fit);
    SendMessageA(m_edit, EM_SETSEL, 0, -1);
    m_focus = m_edit;
}

void InputBox::Command(int id, int code, HWND) {
    if (code != BN_CLICKED && id != IDOK && id != IDCANCEL) {
        return;
    }
    if (id == IDOK) {
        m_result = WindowText(m_edit);
        End();
    } else if (id == IDCANCEL) {
        m_result.reset();
        End();
    }
}
