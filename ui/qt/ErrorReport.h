#pragma once

#include <QString>

#include <functional>

class QWidget;

// Returns the report's text: the message, with a full stop appended when its last character sorts after ".".
QString ErrorReportText(const QString& message);

// Shows the standard error report: a modal message box titled "Vantrel" with the error icon and OK.
void ShowErrorReport(const QString& message, QWidget* parent = nullptr);

// Runs one event handler's body; an exception ends the body there and is shown in the error report.
// Returns false when the body failed. No exception leaves this function.
bool Guarded(const std::function<void()>& body, QWidget* parent = nullptr);
