#include "ui/qt/OptionsDialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/Shell.h"
#include "ui/qt/WindowSetUp.h"

TForm3::TForm3(Shell& shell, QWidget* parent) : QDialog(parent), m_shell(shell) {
    UseProgramFont(*this);
    const FormFit fit = FitIn(Form3, font());
    SetUpFixedDialog(*this, Form3, fit);

    sDisplayLabel = new QLabel(TextOf(Form3, "sDisplayLabel"), this);
    sDisplayLabel->setGeometry(PlaceOf(Form3, "sDisplayLabel", fit));

    sDisplayList = new QComboBox(this);
    sDisplayList->setEditable(false);
    sDisplayList->setGeometry(PlaceOf(Form3, "sDisplayList", fit));
    // Monitor names can be longer than the closed list; the open list shows them whole.
    sDisplayList->view()->setMinimumWidth(sDisplayList->view()->sizeHintForColumn(0));

    sLabel1 = new QLabel(TextOf(Form3, "sLabel1"), this);
    sLabel1->setGeometry(PlaceOf(Form3, "sLabel1", fit));

    sComboBox1 = new QComboBox(this);
    sComboBox1->setEditable(false);
    sComboBox1->setGeometry(PlaceOf(Form3, "sComboBox1", fit));

    sLabel2 = new QLabel(TextOf(Form3, "sLabel2"), this);
    sLabel2->setGeometry(PlaceOf(Form3, "sLabel2", fit));

    sLabel3 = new QLabel(TextOf(Form3, "sLabel3"), this);
    sLabel3->setGeometry(PlaceOf(Form3, "sLabel3", fit));

    sComboBox2 = new QComboBox(this);
    sComboBox2->setEditable(false);
    sComboBox2->setGeometry(PlaceOf(Form3, "sComboBox2", fit));

    sLabel4 = new QLabel(TextOf(Form3, "sLabel4"), this);
    sLabel4->setGeometry(PlaceOf(Form3, "sLabel4", fit));

    sCheckBox1 = new QCheckBox(TextOf(Form3, "sCheckBox1"), this);
    sCheckBox1->setGeometry(PlaceOf(Form3, "sCheckBox1", fit));

    sCheckBox2 = new QCheckBox(TextOf(Form3, "sCheckBox2"), this);
    sCheckBox2->setGeometry(PlaceOf(Form3, "sCheckBox2", fit));

    sCheckBox3 = new QCheckBox(TextOf(Form3, "sCheckBox3"), this);
    sCheckBox3->setGeometry(PlaceOf(Form3, "sCheckBox3", fit));

    sPanel1 = new QFrame(this);
    sPanel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    sPanel1->setGeometry(PlaceOf(Form3, "sPanel1", fit));

    sBitBtn2 = new QPushButton(Picture("ok"), TextOf(Form3, "sBitBtn2"), sPanel1);
    sBitBtn2->setGeometry(PlaceOf(Form3, "sBitBtn2", fit));
    sBitBtn2->setDefault(true);

    // Only the user's own actions write: clicked and activated are not emitted for changes made in code.
    connect(sCheckBox1, &QCheckBox::clicked, this, &TForm3::SetOnlineCheck);
    connect(sCheckBox2, &QCheckBox::clicked, this, &TForm3::SetMinimizeToTray);
    connect(sCheckBox3, &QCheckBox::clicked, this, &TForm3::SetStartWithDesktop);
    connect(sComboBox1, &QComboBox::activated, this, &TForm3::SetDefaultRate);
    connect(sDisplayList, &QComboBox::activated, this, &TForm3::ChooseDisplay);
    connect(sComboBox2, &QComboBox::activated, this, &TForm3::SetBatteryRate);
    connect(sBitBtn2, &QPushButton::clicked, this, &QDialog::accept);

    FinishFixedDialog(*this);
    FillLists();
}

void TForm3::FillLists() {
    const QSignalBlocker blockList(sComboBox1);
    const QSignalBlocker blockDisplays(sDisplayList);
    const QSignalBlocker blockBatteryList(sComboBox2);
    const QSignalBlocker blockBox1(sCheckBox1);
    const QSignalBlocker blockBox2(sCheckBox2);

    const OptionsState state = m_shell.OptionsContents();
    FillRateList(*sComboBox1, state.Rates, state.Selected);
    FillRateList(*sDisplayList, state.Displays, state.SelectedDisplay);
    sDisplayList->view()->setMinimumWidth(sDisplayList->view()->sizeHintForColumn(0));
    FillRateList(*sComboBox2, state.BatteryRates, state.BatterySelected);
    sCheckBox1->setChecked(state.OnlineCheck);
    sCheckBox2->setChecked(state.Tray);
}

void TForm3::SetOnlineCheck() {
    ShowChecked(sCheckBox1, m_shell.SetOnlineCheck(sCheckBox1->isChecked()));
}

void TForm3::SetMinimizeToTray() {
    ShowChecked(sCheckBox2, m_shell.SetMinimizeToTray(sCheckBox2->isChecked()));
}

void TForm3::showEvent(QShowEvent* event) {
    ShowChecked(sCheckBox3, m_shell.OptionsShown());
    QDialog::showEvent(event);
}

void TForm3::SetStartWithDesktop() {
    ShowChecked(sCheckBox3, m_shell.SetStartWithDesktop(sCheckBox3->isChecked()));
}

void TForm3::SetDefaultRate() {
    const int shown = m_shell.SetDefaultRate(sComboBox1->currentIndex());
    const QSignalBlocker block(sComboBox1);
    sComboBox1->setCurrentIndex(shown);
}

void TForm3::ChooseDisplay() {
    const DisplayPick pick = m_shell.ChooseDisplay(sDisplayList->currentIndex());
    const QSignalBlocker blockDisplays(sDisplayList);
    const QSignalBlocker blockRates(sComboBox1);
    const QSignalBlocker blockBatteryRates(sComboBox2);
    sDisplayList->setCurrentIndex(pick.SelectedDisplay);
    FillRateList(*sComboBox1, pick.Rates, pick.Selected);
    FillRateList(*sComboBox2, pick.BatteryRates, pick.BatterySelected);
}

void TForm3::SetBatteryRate() {
    const int shown = m_shell.SetBatteryRate(sComboBox2->currentIndex());
    const QSignalBlocker block(sComboBox2);
    sComboBox2->setCurrentIndex(shown);
}

void TForm3::ShowChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker block(box);
    box->setChecked(checked);
}
