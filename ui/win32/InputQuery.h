#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ui/win32/Dialog.h"

// The input box: a caption, a prompt and one edit field with OK and Cancel.
class InputBox : public ModalDialog {
public:
    // Returns the edited text on OK, nothing on Cancel, Escape or the close box.
    static std::optional<std::string> Ask(HWND owner, const std::string& caption, const std::string& prompt,
                                          const std::string& text);

private:
    InputBox(const std::string& prompt, const std::string& text) : m_prompt(prompt), m_text(text) {}
    void Build() override;
    void Command(int id, int code, HWND control) override;

    const std::string& m_prompt;
    const std::string& m_text;
    HWND m_edit = nullptr;
    std::optional<std::string> m_result;
};
