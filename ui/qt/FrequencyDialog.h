#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;

// The frequency dialog: offers the display's rates for a new profile; the application layer reads the choice
// and turns it into SelectedFrequency.
class FrequencyDialog : public QDialog {
    Q_OBJECT

public:
    FrequencyDialog(const std::vector<std::string>& rates, int selected, QWidget* parent = nullptr);

    // The index chosen when OK was pressed; nothing after Cancel, Escape or the close box.
    std::optional<int> Choice() const { return m_choice; }

    QLabel* RateLabel;
    QComboBox* RateList;
    QLabel* RateUnit;
    QFrame* ButtonBar;
    QPushButton* OkButton;      // OK
    QPushButton* CancelButton;  // Cancel

public slots:
    // Fills the rate list, selects the given item and clears the choice.
    void FillList();
    // OK: takes the selected item and closes.
    void OkClicked();
    // Cancel: takes nothing and closes.
    void CancelClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateOkButton();

    std::vector<std::string> m_rates;
    int m_selected;
    std::optional<int> m_choice;
};
