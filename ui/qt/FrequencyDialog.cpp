#include "ui/qt/FrequencyDialog.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/qt/WindowSetUp.h"

FrequencyDialog::FrequencyDialog(const std::vector<std::string>& rates, int selected, QWidget* parent)
    : QDialog(parent), m_rates(rates), m_selected(selected) {
    UseProgramFont(*this);
    const FormFit fit = FitIn(FrequencyDialogForm, font());
    SetUpFixedDialog(*this, FrequencyDialogForm, fit);

    sLabel1 = new QLabel(TextOf(FrequencyDialogForm, "sLabel1"), this);
    sLabel1->setGeometry(PlaceOf(FrequencyDialogForm, "sLabel1", fit));

    sComboBox1 = new QComboBox(this);
    sComboBox1->setEditable(false);
    sComboBox1->setGeometry(PlaceOf(FrequencyDialogForm, "sComboBox1", fit));

    sLabel2 = new QLabel(TextOf(FrequencyDialogForm, "sLabel2"), this);
    sLabel2->setGeometry(PlaceOf(FrequencyDialogForm, "sLabel2", fit));

    sPanel1 = new QFrame(this);
    sPanel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    sPanel1->setGeometry(PlaceOf(FrequencyDialogForm, "sPanel1", fit));

    sBitBtn2 = new QPushButton(Picture("ok"), TextOf(FrequencyDialogForm, "sBitBtn2"), sPanel1);
    sBitBtn2->setGeometry(PlaceOf(FrequencyDialogForm, "sBitBtn2", fit));
    sBitBtn2->setDefault(true);

    sBitBtn1 = new QPushButton(Picture("cancel"), TextOf(FrequencyDialogForm, "sBitBtn1"), sPanel1);
    sBitBtn1->setGeometry(PlaceOf(FrequencyDialogForm, "sBitBtn1", fit));

    connect(sBitBtn2, &QPushButton::clicked, this, &FrequencyDialog::OkClicked);
    connect(sBitBtn1, &QPushButton::clicked, this, &FrequencyDialog::CancelClicked);
    connect(sComboBox1, &QComboBox::currentIndexChanged, this, &FrequencyDialog::UpdateOkButton);

    FinishFixedDialog(*this);
    FillList();
    // The dialog opens with the keyboard on the rate list, so the arrow keys choose at once.
    sComboBox1->setFocus(Qt::OtherFocusReason);
}

void FrequencyDialog::FillList() {
    FillRateList(*sComboBox1, m_rates, m_selected);
    UpdateOkButton();
    m_choice.reset();
}

void FrequencyDialog::OkClicked() {
    // OK stays disabled while no rate is selected, so the dialog gives either a chosen rate or none.
    if (sComboBox1->currentIndex() < 0) {
        return;
    }
    m_choice = sComboBox1->currentIndex();
    accept();
}

void FrequencyDialog::CancelClicked() {
    m_choice.reset();
    reject();
}

// Escape answers as the Cancel button; closing through the frame takes neither button's path.
void FrequencyDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        sBitBtn1->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FrequencyDialog::UpdateOkButton() {
    sBitBtn2->setEnabled(sComboBox1->currentIndex() >= 0);
}
