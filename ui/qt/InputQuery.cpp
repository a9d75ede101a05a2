/*
 * Builds a fixed-size modal dialog from the InputQueryForm layout and turns its outcome into an
 * optional string. The constructor places the widgets and ties the buttons to accept and reject;
 * Ask runs the box and reads the edit field.
 */
#include "ui/qt/InputQuery.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/qt/WindowSetUp.h"

InputBox::InputBox(const QString& caption, const QString& prompt, const QString& text, QWidget* parent)
    : QDialog(parent) {
    // The font must be set first, because the fit that places each widget is computed from font().
    UseProgramFont(*this);
    const FormFit fit = FitIn(InputQueryForm, font());
    SetUpFixedDialog(*this, InputQueryForm, fit);
    setWindowTitle(caption);

    Prompt = new QLabel(prompt, this);
    Prompt->setGeometry(PlaceOf(InputQueryForm, "Prompt", fit));
    Edit = new QLineEdit(text, this);
    Edit->setGeometry(PlaceOf(InputQueryForm, "Edit", fit));
    // With the default text selected, the first typed character replaces it.
    Edit->selectAll();
    OKButton = new QPushButton(TextOf(InputQueryForm, "OKButton"), this);
    OKButton->setGeometry(PlaceOf(InputQueryForm, "OKButton", fit));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(TextOf(InputQueryForm, "CancelButton"), this);
    CancelButton->setGeometry(PlaceOf(InputQueryForm, "CancelButton", fit));

    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    FinishFixedDialog(*this);
    Edit->setFocus(Qt::OtherFocusReason);
}

std::optional<QString> InputBox::Ask(const QString& caption, const QString& prompt, const QString& text,
                                     QWidget* parent) {
    InputBox box(caption, prompt, text, parent);
    if (box.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // An emptied field confirmed with OK yields an empty string, distinct from nullopt.
    return box.Edit->text();
}
