#pragma once

#include <QDialog>

#include <cstdint>

class DisplayDevice;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;

// The rate chosen in the last frequency dialog; 0 when no rate was chosen.
extern int32_t SelectedFrequency;

// The frequency dialog: offers the display's rates for a new profile and leaves the choice in
// SelectedFrequency.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    TForm2(DisplayDevice& display, int32_t defaultHz, QWidget* parent = nullptr);

    QLabel* sLabel1;
    QComboBox* sComboBox1;
    QLabel* sLabel2;
    QFrame* sPanel1;
    QPushButton* sBitBtn2;  // OK
    QPushButton* sBitBtn1;  // Cancel

public slots:
    // Fills the rate list, selects the default rate when it is offered and clears SelectedFrequency.
    void FormCreate();
    // OK: takes the selected rate and closes.
    void sBitBtn2Click();
    // Cancel: takes no rate and closes.
    void sBitBtn1Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateOkButton();

    DisplayDevice& m_display;
    int32_t m_defaultHz;
};
