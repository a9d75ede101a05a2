#include "ui/qt/ErrorReport.h"

#include <QMessageBox>

#include <exception>

QString ErrorReportText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

void ShowErrorReport(const QString& message, QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantrel"), ErrorReportText(message), QMessageBox::Ok,
                    parent);
    // Messages carry paths and profile texts: markup in them must not be rendered.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool Guarded(const std::function<void()>& body, QWidget* parent) {
    QString message;
    try {
        try {
            body();
            return true;
        } catch (const std::exception& error) {
            message = QString::fromLocal8Bit(error.what());
        } catch (...) {
            message = QStringLiteral("An unexpected error occurred");
        }
    } catch (...) {
        // Only a failed allocation can end up here, while the message was being built.
        message = QStringLiteral("Out of memory");
    }
    // The report runs its own event loop, so it is shown only after the exception has been left behind. When
    // even the report cannot be built, the handler still ends here and the event loop goes on.
    try {
        ShowErrorReport(message, parent);
    } catch (...) {
    }
    return false;
}
