#include "ui/win32/InputQuery.h"

#include "ui/win32/Messages.h"
#include "ui/win32/WindowSetUp.h"

std::optional<std::string> TInputQuery::Ask(HWND owner, const std::string& caption, const std::string& prompt,
                                            const std::string& text) {
    TInputQuery box(prompt, text);
    if (!box.Create("TInputQuery", caption.c_str(), 264, 92, owner)) {
        return std::nullopt;
    }
    box.ShowModal();
    return box.m_result;
}

void TInputQuery::Build() {
    CreateControl(m_window, "STATIC", m_prompt.c_str(), SS_LEFT | SS_NOPREFIX, 8, 8, 248, 13, -1);
    m_edit = CreateControl(m_window, "EDIT", m_text.c_str(), ES_AUTOHSCROLL | WS_TABSTOP, 8, 26, 248, 21, IdInputText,
                           WS_EX_CLIENTEDGE);
    CreateControl(m_window, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 100, 58, 75, 25, IDOK);
    CreateControl(m_window, "BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 181, 58, 75, 25, IDCANCEL);
    SendMessageA(m_edit, EM_SETSEL, 0, -1);
    m_focus = m_edit;
}

void TInputQuery::Command(int id, int code, HWND) {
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
