#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class Shell;

// The options dialog: the display acted on, the default rate, the rate on battery, the online version check, hiding
// to the tray at start and starting with the desktop. It is built once and shown again each time, so its boxes keep
// their state between openings.
class OptionsDialog : public QDialog {
    Q_OBJECT

public:
    OptionsDialog(Shell& shell, QWidget* parent = nullptr);

    QLabel* DisplayLabel;
    QComboBox* DisplayList;  // "Primary", then every output
    QLabel* RateLabel;
    QComboBox* RateList;
    QLabel* RateUnit;
    QLabel* BatteryLabel;        // "On battery:"
    QComboBox* BatteryRateList;  // Off, then the rates
    QLabel* BatteryUnit;
    QCheckBox* OnlineCheckBox;       // "Check online for new versions"
    QCheckBox* TrayCheckBox;         // "Minimize to tray"
    QCheckBox* StartWithDesktopBox;  // "Start with the desktop"
    QFrame* ButtonBar;
    QPushButton* OkButton;  // OK

public slots:
    // Fills the rate list, selects the default rate and sets both boxes from the settings file without
    // writing it (the application layer's OptionsContents).
    void FillLists();
    // Stores the first box's state as online_check.
    void SetOnlineCheck();
    // Stores the second box's state as tray.
    void SetMinimizeToTray();
    // Writes or removes the entry that starts the program with the desktop session; a refusal is reported and
    // the box shows again what the system holds.
    void SetStartWithDesktop();
    // Stores the rate the user picked as defaultHZ and makes it the watcher's default rate.
    void SetDefaultRate();
    // Makes the program act on the output the user picked; the default rate list becomes that output's.
    void ChooseDisplay();
    // Stores the battery rate the user picked (or Off) as batteryHZ; the watcher follows at its next tick.
    void SetBatteryRate();

protected:
    // Shows whether the program starts with the desktop as the system holds it now, each time the dialog opens.
    void showEvent(QShowEvent* event) override;

private:
    // Shows `checked` in `box` without writing it (the box's signals blocked).
    static void ShowChecked(QCheckBox* box, bool checked);

    Shell& m_shell;
};
