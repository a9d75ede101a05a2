/*
 * Lets the user pick one entry from a list of rates and keeps the answer in m_choice as an index
 * into that list. The constructor lays out the controls, connects them and ends with FormCreate,
 * which fills the list and empties m_choice. OK stores the current index, while Cancel and a plain
 * Escape empty it again.
 */
#include "ui/qt/Unit2.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "ui/qt/WindowSetUp.h"

TForm2::TForm2(const std::vector<std::string>& rates, int selected, QWidget* parent)
    : QDialog(parent), m_rates(rates), m_selected(selected) {
    UseProgramFont(*this);
    setWindowTitle(tr("Frequency "));
    setFixedSize(299, 124);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    sLabel1 = new QLabel(tr("Select frequency for the profile:"), this);
    sLabel1->move(8, 40);
    sLabel1->adjustSize();

    sComboBox1 = new QComboBox(this);
    sComboBox1->setEditable(false);
    sComboBox1->setGeometry(168, 37, 97, sComboBox1->sizeHint().height());

    sLabel2 = new QLabel(tr("Hz"), this);
    sLabel2->move(268, 40);
    sLabel2->adjustSize();

    sPanel1 = new QFrame(this);
    sPanel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    // Places the panel at y = 124 - 33 = 91; the buttons are its children, so their coordinates
    // count from its top left corner.
    sPanel1->setGeometry(0, height() - 33, width(), 33);

    sBitBtn2 = new QPushButton(tr("OK"), sPanel1);
    sBitBtn2->setGeometry(140, 4, 75, 25);
    sBitBtn2->setDefault(true);

    sBitBtn1 = new QPushButton(tr("Cancel"), sPanel1);
    sBitBtn1->setGeometry(218, 4, 75, 25);

    connect(sBitBtn2, &QPushButton::clicked, this, &TForm2::sBitBtn2Click);
    connect(sBitBtn1, &QPushButton::clicked, this, &TForm2::sBitBtn1Click);
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, &TForm2::UpdateOkButton);

    const QRect area = screen()->availableGeometry();
    move(area.center() - rect().center());

    FormCreate();
}

void TForm2::FormCreate() {
    FillRateList(*sComboBox1, m_rates, m_selected);
    // Called directly because currentIndexChanged stays silent when the index doesn't change, as
    // with an empty list that remains at -1.
    UpdateOkButton();
    m_choice.reset();
}

void TForm2::sBitBtn2Click() {
    // OK stays disabled while no rate is selected, so the dialog gives either a chosen rate or none.
    if (sComboBox1->currentIndex() < 0) {
        return;
    }
    // FillRateList adds one item per rate in order, so this index also fits m_rates.
    m_choice = sComboBox1->currentIndex();
    accept();
}

void TForm2::sBitBtn1Click() {
    m_choice.reset();
    reject();
}

// Escape answers as the Cancel button; closing through the frame takes neither button's path.
void TForm2::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through sBitBtn1Click so that m_choice is emptied; QDialog's own Escape handling
        // would call reject() without that step.
        sBitBtn1->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm2::UpdateOkButton() {
    sBitBtn2->setEnabled(sComboBox1->currentIndex() >= 0);
}
