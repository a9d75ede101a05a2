#include "ui/qt/Unit3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <cstdint>
#include <string>

#include "core/IntConvert.h"
#include "core/StartWithDesktop.h"
#include "core/Watcher.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "ui/qt/ErrorReport.h"
#include "ui/qt/WindowSetUp.h"

TForm3::TForm3(DisplayDevice& display, TIniFile& settingsFile, Watcher& watcher, QWidget* parent)
    : QDialog(parent), m_display(display), m_settingsFile(settingsFile), m_watcher(watcher) {
    UseProgramFont(*this);
    setWindowTitle(tr("Options"));
    setFixedSize(176, 167);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    sLabel1 = new QLabel(tr("Default Frequency:"), this);
    sLabel1->move(23, 23);
    sLabel1->adjustSize();

    sComboBox1 = new QComboBox(this);
    sComboBox1->setEditable(false);
    sComboBox1->setGeometry(23, 39, 115, sComboBox1->sizeHint().height());

    sLabel2 = new QLabel(tr("Hz"), this);
    sLabel2->move(142, 43);
    sLabel2->adjustSize();

    // The panel takes the bottom 33 pixels; the three boxes stack right above it.
    constexpr int PanelHeight = 33;
    constexpr int BoxHeight = 17;
    const int panelTop = height() - PanelHeight;

    sCheckBox1 = new QCheckBox(tr("Check online for new versions"), this);
    sCheckBox1->setGeometry(0, panelTop - 3 * BoxHeight, width(), BoxHeight);

    sCheckBox2 = new QCheckBox(tr("Minimize to tray"), this);
    sCheckBox2->setGeometry(0, panelTop - 2 * BoxHeight, width(), BoxHeight);

    sCheckBox3 = new QCheckBox(tr("Start with the desktop"), this);
    sCheckBox3->setGeometry(0, panelTop - BoxHeight, width(), BoxHeight);

    sPanel1 = new QFrame(this);
    sPanel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    sPanel1->setGeometry(0, panelTop, width(), PanelHeight);

    sBitBtn2 = new QPushButton(tr("OK"), sPanel1);
    sBitBtn2->setGeometry(51, 4, 75, 25);
    sBitBtn2->setDefault(true);

    // Only the user's own actions write: clicked and activated are not emitted for changes made in code.
    connect(sCheckBox1, &QCheckBox::clicked, this, &TForm3::sCheckBox1Click);
    connect(sCheckBox2, &QCheckBox::clicked, this, &TForm3::sCheckBox2Click);
    connect(sCheckBox3, &QCheckBox::clicked, this, &TForm3::sCheckBox3Click);
    connect(sComboBox1, &QComboBox::activated, this, &TForm3::sComboBox1Change);
    connect(sBitBtn2, &QPushButton::clicked, this, &QDialog::accept);

    const QRect area = screen()->availableGeometry();
    move(area.center() - rect().center());

    FormCreate();
}

void TForm3::FormCreate() {
    const QSignalBlocker blockList(sComboBox1);
    const QSignalBlocker blockBox1(sCheckBox1);
    const QSignalBlocker blockBox2(sCheckBox2);

    FillRateList(*sComboBox1, m_display);
    SelectDefaultRate();
    sCheckBox1->setChecked(m_settingsFile.ReadBool(SettingsSection, OnlineCheckKey, true));
    sCheckBox2->setChecked(m_settingsFile.ReadBool(SettingsSection, TrayKey, true));
    ShowStartWithDesktop();
}

void TForm3::showEvent(QShowEvent* event) {
    ShowStartWithDesktop();
    QDialog::showEvent(event);
}

void TForm3::sCheckBox3Click() {
    const bool checked = sCheckBox3->isChecked();
    if (!Guarded([checked] { WriteStartWithDesktop(checked); }, this)) {
        ShowStartWithDesktop();
    }
}

void TForm3::ShowStartWithDesktop() {
    const QSignalBlocker block(sCheckBox3);
    sCheckBox3->setChecked(ReadStartWithDesktop());
}

void TForm3::sCheckBox1Click() {
    StoreCheckBox(sCheckBox1, OnlineCheckKey);
}

void TForm3::sCheckBox2Click() {
    StoreCheckBox(sCheckBox2, TrayKey);
}

void TForm3::sComboBox1Change() {
    const bool stored = Guarded(
        [this] {
            if (sComboBox1->currentIndex() < 0) {
                return;
            }
            const int32_t hz = StrToInt(sComboBox1->currentText().toLocal8Bit().toStdString());
            m_settingsFile.WriteInteger(SettingsSection, DefaultHzKey, hz);
            m_watcher.DefaultHz = hz;
        },
        this);
    if (!stored) {
        // The list keeps showing the rate in force, not one that was never stored.
        SelectDefaultRate();
    }
}

// Writes the box's state under `key`; a refused write puts the box back, so it shows what the file holds.
void TForm3::StoreCheckBox(QCheckBox* box, const char* key) {
    const bool checked = box->isChecked();
    if (!Guarded([&] { m_settingsFile.WriteBool(SettingsSection, key, checked); }, this)) {
        const QSignalBlocker block(box);
        box->setChecked(!checked);
    }
}

void TForm3::SelectDefaultRate() {
    const QSignalBlocker block(sComboBox1);
    sComboBox1->setCurrentIndex(sComboBox1->findText(QString::number(m_watcher.DefaultHz), Qt::MatchExactly));
}
