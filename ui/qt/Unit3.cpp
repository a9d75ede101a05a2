/*
 * Shows the program's options and passes each change the user makes to the Shell, which answers
 * with the value to display. A control therefore ends up showing the Shell's answer, which may
 * differ from what was clicked. The rate list and the first two boxes are loaded once, when the
 * dialog is built, while the third box is read again at every show.
 */
#include "ui/qt/Unit3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include "app/Shell.h"
#include "ui/qt/WindowSetUp.h"

TForm3::TForm3(Shell& shell, QWidget* parent) : QDialog(parent), m_shell(shell) {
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
    // With a height of 167 the panel starts at 134, and the boxes below get y = 83, 100 and 117.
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

    // Comes last because it fills controls that must already exist.
    FormCreate();
}

void TForm3::FormCreate() {
    // Filling the list moves its current index, and setChecked can emit toggled. The blockers keep
    // these changes from being announced and lift themselves when the function returns.
    const QSignalBlocker blockList(sComboBox1);
    const QSignalBlocker blockBox1(sCheckBox1);
    const QSignalBlocker blockBox2(sCheckBox2);

    // One call delivers the rates, the selected index and both box states together; sCheckBox3 is
    // left to showEvent.
    const OptionsState state = m_shell.Form3Create();
    FillRateList(*sComboBox1, state.Rates, state.Selected);
    sCheckBox1->setChecked(state.OnlineCheck);
    sCheckBox2->setChecked(state.Tray);
}

void TForm3::sCheckBox1Click() {
    // When clicked arrives the box has already flipped, so isChecked() is the state the user asks
    // for. If the user ticks it and the Shell returns false, the tick disappears again.
    ShowChecked(sCheckBox1, m_shell.sCheckBox1Click(sCheckBox1->isChecked()));
}

void TForm3::sCheckBox2Click() {
    ShowChecked(sCheckBox2, m_shell.sCheckBox2Click(sCheckBox2->isChecked()));
}

void TForm3::showEvent(QShowEvent* event) {
    // Set before the base class handles the event, so the box is current by the time the dialog
    // appears.
    ShowChecked(sCheckBox3, m_shell.Form3Show());
    QDialog::showEvent(event);
}

void TForm3::sCheckBox3Click() {
    ShowChecked(sCheckBox3, m_shell.sCheckBox3Click(sCheckBox3->isChecked()));
}

void TForm3::sComboBox1Change() {
    // The Shell gets the picked index and returns the one to show; -1 would leave the list with no
    // selection.
    const int shown = m_shell.sComboBox1Change(sComboBox1->currentIndex());
    const QSignalBlocker block(sComboBox1);
    sComboBox1->setCurrentIndex(shown);
}

void TForm3::ShowChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker block(box);
    box->setChecked(checked);
}
