#include "ui/qt/FrequencyDialog.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/qt/WindowSetUp.h"

TForm2::TForm2(const std::vector<std::string>& rates, int selected, QWidget* parent)
    : QDialog(parent), m_rates(rates), m_selected(selected) {
    UseProgramFont(*this);
    const FormFit fit = FitIn(Form2, font());
    SetUpFixedDialog(*this, Form2, fit);

    sLabel1 = new QLabel(TextOf(Form2, "sLabel1"), this);
    sLabel1->setGeometry(PlaceOf(Form2, "sLabel1", fit));

    sComboBox1 = new QComboBox(this);
    sComboBox1->setEditable(false);
    sComboBox1->setGeometry(PlaceOf(Form2, "sComboBox1", fit));

    sLabel2 = new QLabel(TextOf(Form2, "sLabel2"), this);
    sLabel2->setGeometry(PlaceOf(Form2, "sLabel2", fit));

    sPanel1 = new QFrame(this);
    sPanel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    sPanel1->setGeometry(PlaceOf(Form2, "sPanel1", fit));

    sBitBtn2 = new QPushButton(Picture("ok"), TextOf(Form2, "sBitBtn2"), sPanel1);
    sBitBtn2->setGeometry(PlaceOf(Form2, "sBitBtn2", fit));
    sBitBtn2->setDefault(true);

    sBitBtn1 = new QPushButton(Picture("cancel"), TextOf(Form2, "sBitBtn1"), sPanel1);
    sBitBtn1->setGeometry(PlaceOf(Form2, "sBitBtn1", fit));

    connect(sBitBtn2, &QPushButton::clicked, this, &TForm2::OkClicked);
    connect(sBitBtn1, &QPushButton::clicked, this, &TForm2::CancelClicked);
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, &TForm2::UpdateOkButton);

    FinishFixedDialog(*this);
    FillList();
    // The dialog opens with the keyboard on the rate list, so the arrow keys choose at once.
    sComboBox1->setFocus(Qt::OtherFocusReason);
}

void TForm2::FillList() {
    FillRateList(*sComboBox1, m_rates, m_selected);
    UpdateOkButton();
    m_choice.reset();
}

void TForm2::OkClicked() {
    // OK stays disabled while no rate is selected, so the dialog gives either a chosen rate or none.
    if (sComboBox1->currentIndex() < 0) {
        return;
    }
    m_choice = sComboBox1->currentIndex();
    accept();
}

void TForm2::CancelClicked() {
    m_choice.reset();
    reject();
}

// Escape answers as the Cancel button; closing through the frame takes neither button's path.
void TForm2::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        sBitBtn1->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm2::UpdateOkButton() {
    sBitBtn2->setEnabled(sComboBox1->currentIndex() >= 0);
}
