/*
 * Builds the options dialog from a form description and keeps its widgets in step with the shell.
 * A change by the user goes from the widget's signal to a slot here, which hands the new state or
 * row to the shell and then shows what the shell returns, so the screen follows the shell's answer
 * and not the click. Changes made by the code itself run with the widget's signals blocked, so
 * they are not taken for the user's. The lists are filled at construction and again each time the
 * dialog is shown.
 */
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
    // The fit is taken from the dialog's font, so the program font has to be set first. Each
    // PlaceOf below gets this same fit, which keeps the widgets in proportion to the window.
    const FormFit fit = FitIn(OptionsDialogForm, font());
    SetUpFixedDialog(*this, OptionsDialogForm, fit);

    DisplayLabel = new QLabel(TextOf(OptionsDialogForm, "sDisplayLabel"), this);
    DisplayLabel->setGeometry(PlaceOf(OptionsDialogForm, "sDisplayLabel", fit));

    DisplayList = new QComboBox(this);
    DisplayList->setEditable(false);
    DisplayList->setGeometry(PlaceOf(OptionsDialogForm, "sDisplayList", fit));
    // Monitor names can be longer than the closed list; the open list shows them whole.
    DisplayList->view()->setMinimumWidth(DisplayList->view()->sizeHintForColumn(0));

    RateLabel = new QLabel(TextOf(OptionsDialogForm, "sLabel1"), this);
    RateLabel->setGeometry(PlaceOf(OptionsDialogForm, "sLabel1", fit));

    RateList = new QComboBox(this);
    RateList->setEditable(false);
    RateList->setGeometry(PlaceOf(OptionsDialogForm, "sComboBox1", fit));

    RateUnit = new QLabel(TextOf(OptionsDialogForm, "sLabel2"), this);
    RateUnit->setGeometry(PlaceOf(OptionsDialogForm, "sLabel2", fit));

    BatteryLabel = new QLabel(TextOf(OptionsDialogForm, "sLabel3"), this);
    BatteryLabel->setGeometry(PlaceOf(OptionsDialogForm, "sLabel3", fit));

    BatteryRateList = new QComboBox(this);
    BatteryRateList->setEditable(false);
    BatteryRateList->setGeometry(PlaceOf(OptionsDialogForm, "sComboBox2", fit));

    BatteryUnit = new QLabel(TextOf(OptionsDialogForm, "sLabel4"), this);
    BatteryUnit->setGeometry(PlaceOf(OptionsDialogForm, "sLabel4", fit));

    OnlineCheckBox = new QCheckBox(TextOf(OptionsDialogForm, "sCheckBox1"), this);
    OnlineCheckBox->setGeometry(PlaceOf(OptionsDialogForm, "sCheckBox1", fit));

    TrayCheckBox = new QCheckBox(TextOf(OptionsDialogForm, "sCheckBox2"), this);
    TrayCheckBox->setGeometry(PlaceOf(OptionsDialogForm, "sCheckBox2", fit));

    StartWithDesktopBox = new QCheckBox(TextOf(OptionsDialogForm, "sCheckBox3"), this);
    StartWithDesktopBox->setGeometry(PlaceOf(OptionsDialogForm, "sCheckBox3", fit));

    ButtonBar = new QFrame(this);
    ButtonBar->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    ButtonBar->setGeometry(PlaceOf(OptionsDialogForm, "sPanel1", fit));

    // The button is a child of the bar, so its place counts from the bar's corner and not from the
    // dialog's.
    OkButton = new QPushButton(Picture("ok"), TextOf(OptionsDialogForm, "sBitBtn2"), ButtonBar);
    OkButton->setGeometry(PlaceOf(OptionsDialogForm, "sBitBtn2", fit));
    OkButton->setDefault(true);

    // A box writes whenever its state changes, whoever changed it: a click, the keyboard or assistive technology
    // (whose toggle action emits toggled but not clicked). The dialog's own changes in code block the signal, so
    // putting a box back after a refused write neither writes again nor loops. The lists write only on the
    // user's own picks: activated is not emitted for changes made in code.
    connect(OnlineCheckBox, &QCheckBox::toggled, this, &OptionsDialog::SetOnlineCheck);
    connect(TrayCheckBox, &QCheckBox::toggled, this, &OptionsDialog::SetMinimizeToTray);
    connect(StartWithDesktopBox, &QCheckBox::toggled, this, &OptionsDialog::SetStartWithDesktop);
    connect(RateList, &QComboBox::activated, this, &OptionsDialog::SetDefaultRate);
    connect(DisplayList, &QComboBox::activated, this, &OptionsDialog::ChooseDisplay);
    connect(BatteryRateList, &QComboBox::activated, this, &OptionsDialog::SetBatteryRate);
    // OK only closes the dialog. Each change went to the shell when it was made, so nothing is
    // left to apply here, and closing the dialog another way takes nothing back.
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    FinishFixedDialog(*this);
    FillLists();
}

void OptionsDialog::FillLists() {
    // The blockers last until the function returns. setChecked emits toggled when it changes a
    // box, and toggled stores the setting, so without them showing the settings would also write
    // them.
    const QSignalBlocker blockList(RateList);
    const QSignalBlocker blockDisplays(DisplayList);
    const QSignalBlocker blockBatteryList(BatteryRateList);
    const QSignalBlocker blockBox1(OnlineCheckBox);
    const QSignalBlocker blockBox2(TrayCheckBox);

    const OptionsState state = m_shell.OptionsContents();
    FillRateList(*RateList, state.Rates, state.Selected);
    FillRateList(*DisplayList, state.Displays, state.SelectedDisplay);
    // Measured after the fill, because the width depends on the names now in the list.
    DisplayList->view()->setMinimumWidth(DisplayList->view()->sizeHintForColumn(0));
    FillRateList(*BatteryRateList, state.BatteryRates, state.BatterySelected);
    OnlineCheckBox->setChecked(state.OnlineCheck);
    TrayCheckBox->setChecked(state.Tray);
}

void OptionsDialog::SetOnlineCheck() {
    // The box has already changed when toggled arrives. If the user ticks it, the shell gets true;
    // should it answer false, the box is cleared again without this slot running a second time.
    ShowChecked(OnlineCheckBox, m_shell.SetOnlineCheck(OnlineCheckBox->isChecked()));
}

void OptionsDialog::SetMinimizeToTray() {
    ShowChecked(TrayCheckBox, m_shell.SetMinimizeToTray(TrayCheckBox->isChecked()));
}

void OptionsDialog::showEvent(QShowEvent* event) {
    // The outputs and their rates as they are now: a monitor may have come or gone since the last opening.
    FillLists();
    // FillLists leaves this box alone, so it gets its state here, before the base class handles
    // the event.
    ShowChecked(StartWithDesktopBox, m_shell.OptionsShown());
    QDialog::showEvent(event);
}

void OptionsDialog::SetStartWithDesktop() {
    ShowChecked(StartWithDesktopBox, m_shell.SetStartWithDesktop(StartWithDesktopBox->isChecked()));
}

void OptionsDialog::SetDefaultRate() {
    // The shell gets a row, not a rate, and returns the row to show: if row 2 is picked and 0
    // comes back, the list returns to row 0.
    const int shown = m_shell.SetDefaultRate(RateList->currentIndex());
    const QSignalBlocker block(RateList);
    RateList->setCurrentIndex(shown);
}

void OptionsDialog::ChooseDisplay() {
    // The rate lists depend on the output, so a row kept from the old lists could stand for
    // another rate. Both are therefore refilled and reselected from the same answer that names the
    // output to show.
    const DisplayPick pick = m_shell.ChooseDisplay(DisplayList->currentIndex());
    const QSignalBlocker blockDisplays(DisplayList);
    const QSignalBlocker blockRates(RateList);
    const QSignalBlocker blockBatteryRates(BatteryRateList);
    DisplayList->setCurrentIndex(pick.SelectedDisplay);
    FillRateList(*RateList, pick.Rates, pick.Selected);
    FillRateList(*BatteryRateList, pick.BatteryRates, pick.BatterySelected);
}

void OptionsDialog::SetBatteryRate() {
    // Off comes first in this list, so row 0 is Off and row 1 the first rate. The row is passed on
    // as it is, with no shift.
    const int shown = m_shell.SetBatteryRate(BatteryRateList->currentIndex());
    const QSignalBlocker block(BatteryRateList);
    BatteryRateList->setCurrentIndex(shown);
}

void OptionsDialog::ShowChecked(QCheckBox* box, bool checked) {
    // On return the blocker puts back the blocking state it found, so a call made while the box is
    // already blocked does not unblock it.
    const QSignalBlocker block(box);
    box->setChecked(checked);
}
