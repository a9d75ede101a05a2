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

OptionsDialog::OptionsDialog(Shell& shell, QWidget* parent) : QDialog(parent), m_shell(shell) {
    UseProgramFont(*this);
    const FormFit fit = FitIn(OptionsDialogForm, font());
    SetUpFixedDialog(*this, OptionsDialogForm, fit);

    sDisplayLabel = new QLabel(TextOf(OptionsDialogForm, "sDisplayLabel"), this);
    sDisplayLabel->setGeometry(PlaceOf(OptionsDialogForm, "sDisplayLabel", fit));

    sDisplayList = new QComboBox(this);
    sDisplayList->setEditable(false);
    sDisplayList->setGeometry(PlaceOf(OptionsDialogForm, "sDisplayList", fit));
    // Monitor names can be longer than the closed list; the open list shows them whole.
    sDisplayList->view()->setMinimumWidth(sDisplayList->view()->sizeHintForColumn(0));

    sLabel1 = new QLabel(TextOf(OptionsDialogForm, "sLabel1"), this);
    sLabel1->setGeometry(PlaceOf(OptionsDialogForm, "sLabel1", fit));

    sComboBox1 = new QComboBox(this);
    sComboBox1->setEditable(false);
    sComboBox1->setGeometry(PlaceOf(OptionsDialogForm, "sComboBox1", fit));

    sLabel2 = new QLabel(TextOf(OptionsDialogForm, "sLabel2"), this);
    sLabel2->setGeometry(PlaceOf(OptionsDialogForm, "sLabel2", fit));

    sLabel3 = new QLabel(TextOf(OptionsDialogForm, "sLabel3"), this);
    sLabel3->setGeometry(PlaceOf(OptionsDialogForm, "sLabel3", fit));

    sComboBox2 = new QComboBox(this);
    sComboBox2->setEditable(false);
    sComboBox2->setGeometry(PlaceOf(OptionsDialogForm, "sComboBox2", fit));

    sLabel4 = new QLabel(TextOf(OptionsDialogForm, "sLabel4"), this);
    sLabel4->setGeometry(PlaceOf(OptionsDialogForm, "sLabel4", fit));

    sCheckBox1 = new QCheckBox(TextOf(OptionsDialogForm, "sCheckBox1"), this);
    sCheckBox1->setGeometry(PlaceOf(OptionsDialogForm, "sCheckBox1", fit));

    sCheckBox2 = new QCheckBox(TextOf(OptionsDialogForm, "sCheckBox2"), this);
    sCheckBox2->setGeometry(PlaceOf(OptionsDialogForm, "sCheckBox2", fit));

    sCheckBox3 = new QCheckBox(TextOf(OptionsDialogForm, "sCheckBox3"), this);
    sCheckBox3->setGeometry(PlaceOf(OptionsDialogForm, "sCheckBox3", fit));

    sPanel1 = new QFrame(this);
    sPanel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    sPanel1->setGeometry(PlaceOf(OptionsDialogForm, "sPanel1", fit));

    sBitBtn2 = new QPushButton(Picture("ok"), TextOf(OptionsDialogForm, "sBitBtn2"), sPanel1);
    sBitBtn2->setGeometry(PlaceOf(OptionsDialogForm, "sBitBtn2", fit));
    sBitBtn2->setDefault(true);

    // Only the user's own actions write: clicked and activated are not emitted for changes made in code.
    connect(sCheckBox1, &QCheckBox::clicked, this, &OptionsDialog::SetOnlineCheck);
    connect(sCheckBox2, &QCheckBox::clicked, this, &OptionsDialog::SetMinimizeToTray);
    connect(sCheckBox3, &QCheckBox::clicked, this, &OptionsDialog::SetStartWithDesktop);
    connect(sComboBox1, &QComboBox::activated, this, &OptionsDialog::SetDefaultRate);
    connect(sDisplayList, &QComboBox::activated, this, &OptionsDialog::ChooseDisplay);
    connect(sComboBox2, &QComboBox::activated, this, &OptionsDialog::SetBatteryRate);
    connect(sBitBtn2, &QPushButton::clicked, this, &QDialog::accept);

    FinishFixedDialog(*this);
    FillLists();
}

void OptionsDialog::FillLists() {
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

void OptionsDialog::SetOnlineCheck() {
    ShowChecked(sCheckBox1, m_shell.SetOnlineCheck(sCheckBox1->isChecked()));
}

void OptionsDialog::SetMinimizeToTray() {
    ShowChecked(sCheckBox2, m_shell.SetMinimizeToTray(sCheckBox2->isChecked()));
}

void OptionsDialog::showEvent(QShowEvent* event) {
    ShowChecked(sCheckBox3, m_shell.OptionsShown());
    QDialog::showEvent(event);
}

void OptionsDialog::SetStartWithDesktop() {
    ShowChecked(sCheckBox3, m_shell.SetStartWithDesktop(sCheckBox3->isChecked()));
}

void OptionsDialog::SetDefaultRate() {
    const int shown = m_shell.SetDefaultRate(sComboBox1->currentIndex());
    const QSignalBlocker block(sComboBox1);
    sComboBox1->setCurrentIndex(shown);
}

void OptionsDialog::ChooseDisplay() {
    const DisplayPick pick = m_shell.ChooseDisplay(sDisplayList->currentIndex());
    const QSignalBlocker blockDisplays(sDisplayList);
    const QSignalBlocker blockRates(sComboBox1);
    const QSignalBlocker blockBatteryRates(sComboBox2);
    sDisplayList->setCurrentIndex(pick.SelectedDisplay);
    FillRateList(*sComboBox1, pick.Rates, pick.Selected);
    FillRateList(*sComboBox2, pick.BatteryRates, pick.BatterySelected);
}

void OptionsDialog::SetBatteryRate() {
    const int shown = m_shell.SetBatteryRate(sComboBox2->currentIndex());
    const QSignalBlocker block(sComboBox2);
    sComboBox2->setCurrentIndex(shown);
}

void OptionsDialog::ShowChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker block(box);
    box->setChecked(checked);
}
