#pragma once

#include <QString>

#include <functional>

class QWidget;

// Shows the standard error report: a modal message box titled "Vantrel" with the error icon and OK, showing
// `text` as it is, as plain text.
void ShowErrorReport(const QString& text, QWidget* parent = nullptr);

// Runs one event handler's body of the Qt front end's own; an exception ends the body there and is shown in
// the error report, with the full-stop rule applied. Returns false when the body failed. No exception leaves
// this function.
bool Guarded(const std::function<void()>& body, QWidget* parent = nullptr);
