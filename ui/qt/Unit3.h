#pragma once

#include <QDialog>

class DisplayDevice;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class TIniFile;
class Watcher;

// The options dialog: the default rate, the online version check and hiding to the tray at start. It is built
// once and shown again each time, so its boxes keep their state between openings.
class TForm3 : public QDialog {
    Q_OBJECT

public:
    TForm3(DisplayDevice& display, TIniFile& settingsFile, Watcher& watcher, QWidget* parent = nullptr);

    QLabel* sLabel1;
    QComboBox* sComboBox1;
    QLabel* sLabel2;
    QCheckBox* sCheckBox1;  // "Check online for new versions"
    QCheckBox* sCheckBox2;  // "Minimize to tray"
    QCheckBox* sCheckBox3;  // "Start with the desktop"
    QFrame* sPanel1;
    QPushButton* sBitBtn2;  // OK

public slots:
    // Fills the rate list, selects the default rate and sets both boxes from the settings file without
    // writing it.
    void FormCreate();
    // Stores the first box's state as online_check.
    void sCheckBox1Click();
    // Stores the second box's state as tray.
    void sCheckBox2Click();
    // Writes or removes the entry that starts the program with the desktop session; a refusal is reported and
    // the box shows again what the system holds.
    void sCheckBox3Click();
    // Stores the rate the user picked as defaultHZ and makes it the watcher's default rate.
    void sComboBox1Change();

protected:
    // Shows whether the program starts with the desktop as the system holds it now, each time the dialog opens.
    void showEvent(QShowEvent* event) override;

private:
    void ShowStartWithDesktop();
    void StoreCheckBox(QCheckBox* box, const char* key);
    void SelectDefaultRate();

    DisplayDevice& m_display;
    TIniFile& m_settingsFile;
    Watcher& m_watcher;
};
