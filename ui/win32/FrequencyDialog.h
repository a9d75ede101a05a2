#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/win32/Dialog.h"

// The frequency dialog: the rates the display offers, one to pick for a new profile. A fresh one for each Add.
class FrequencyDialog : public ModalDialog {
public:
    // Shows the dialog modally over `owner` with `rates` in their order and item `selected` chosen (-1: none).
    // Returns the chosen index on OK, which is enabled only while a rate is selected; nothing on Cancel, Escape
    // or the close box.
    static std::optional<int> Choose(HWND owner, const std::vector<std::string>& rates, int selected);

private:
    FrequencyDialog(const std::vector<std::string>& rates, int selected) : m_rates(rates), m_selected(selected) {}
    void Build() override;
    void Command(int id, int code, HWND control) override;
    void UpdateOkButton();

    const std::vector<std::string>& m_rates;
    int m_selected;
    HWND RateList = nullptr;
    HWND OkButton = nullptr;  // OK
    std::optional<int> m_result;
};
