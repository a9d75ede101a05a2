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

    RateLabel = new QLabel(TextOf(FrequencyDialogForm, "sLabel1"), this);
    RateLabel->setGeometry(PlaceOf(FrequencyDialogForm, "sLabel1", fit));

    RateList = new QComboBox(this);
    RateList->setEditable(false);
    RateList->setGeometry(PlaceOf(FrequencyDialogForm, "sComboBox1", fit));

    RateUnit = new QLabel(TextOf(FrequencyDialogForm, "sLabel2"), this);
    RateUnit->setGeometry(PlaceOf(FrequencyDialogForm, "sLabel2", fit));

    ButtonBar = new QFrame(this);
    ButtonBar->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    ButtonBar->setGeometry(PlaceOf(FrequencyDialogForm, "sPanel1", fit));

    OkButton = new QPushButton(Picture("ok"), TextOf(FrequencyDialogForm, "sBitBtn2"), ButtonBar);
    OkButton->setGeometry(PlaceOf(FrequencyDialogForm, "sBitBtn2", fit));
    OkButton->setDefault(true);

    CancelButton = new QPushButton(Picture("cancel"), TextOf(FrequencyDialogForm, "sBitBtn1"), ButtonBar);
    CancelButton->setGeometry(PlaceOf(FrequencyDialogForm, "sBitBtn1", fit));

    connect(OkButton, &QPushButton::clicked, this, &FrequencyDialog::OkClicked);
    connect(CancelButton, &QPushButton::clicked, this, &FrequencyDialog::CancelClicked);
    connect(RateList, &QComboBox::currentIndexChanged, this, &FrequencyDialog::UpdateOkButton);

    FinishFixedDialog(*this);
    FillList();
    // The dialog opens with the keyboard on the rate list, so the arrow keys choose at once.
    RateList->setFocus(Qt::OtherFocusReason);
}

void FrequencyDialog::FillList() {
    FillRateList(*RateList, m_rates, m_selected);
    UpdateOkButton();
    m_choice.reset();
}

void FrequencyDialog::OkClicked() {
    // OK stays disabled while no rate is selected, so the dialog gives either a chosen rate or none.
    if (RateList->currentIndex() < 0) {
        return;
    }
    m_choice = RateList->currentIndex();
    accept();
}

void FrequencyDialog::CancelClicked() {
    m_choice.reset();
    reject();
}

// Escape answers as the Cancel button; closing through the frame takes neither button's path.
void FrequencyDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        CancelButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FrequencyDialog::UpdateOkButton() {
    OkButton->setEnabled(RateList->currentIndex() >= 0);
}
