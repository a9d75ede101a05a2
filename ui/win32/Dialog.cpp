#include "ui/win32/Dialog.h"

#include "ui/win32/WindowSetUp.h"

#include <string>

namespace {

constexpr DWORD DialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD DialogExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

}  // namespace

ModalDialog::~ModalDialog() {
    if (m_window) {
        SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

bool ModalDialog::Create(const WindowForm& form, HWND owner, const char* caption) {
    const std::string className(form.Name);
    const std::string formCaption(form.Caption);
    RegisterWindowClass(className.c_str(), Proc);
    RegisterPanelClass();
    m_owner = owner;
    m_fit = FitInProgramFont(form);
    const FormRect client = FittedClient(form, m_fit);
    const SIZE outer = OuterSize(client.Width, client.Height, DialogStyle, DialogExStyle);
    m_window = CreateWindowExA(DialogExStyle, className.c_str(), caption ? caption : formCaption.c_str(), DialogStyle,
                               CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, owner, nullptr,
                               GetModuleHandleA(nullptr), this);
    if (!m_window) {
        return false;
    }
    Build();
    UseProgramFont(m_window);
    CentreOnScreen(m_window);
    return true;
}

void ModalDialog::ShowModal() {
    m_done = false;
    RunModal(m_window, m_owner, m_done, m_focus);
}

LRESULT CALLBACK ModalDialog::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        reinterpret_cast<ModalDialog*>(create->lpCreateParams)->m_window = window;
    }
    auto* dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!dialog) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    try {
        switch (message) {
            case WM_COMMAND:
                dialog->Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
                return 0;
            case DM_GETDEFID:
                return MAKELRESULT(IDOK, DC_HASDEFID);
            case WM_CLOSE:
                dialog->CloseRequested();
                return 0;
            default:
                break;
        }
    } catch (...) {
        // A failure in a handler ends that handler; the dialog goes on.
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
