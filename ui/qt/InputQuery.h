#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The input box of Add: a prompt, an edit field holding a default text, OK and Cancel.
class InputBox : public QDialog {
    Q_OBJECT

public:
    InputBox(const QString& caption, const QString& prompt, const QString& text, QWidget* parent = nullptr);

    // Shows the box modally; returns the text as edited on OK, nothing on Cancel, Escape or the close box.
    static std::optional<QString> Ask(const QString& caption, const QString& prompt, const QString& text,
                                      QWidget* parent);

    QLabel* Prompt;
    QLineEdit* Edit;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};
