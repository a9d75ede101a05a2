#include "ui/qt/ErrorReport.h"

#include <QMessageBox>

#include <exception>
#include <string>

#include "app/Shell.h"

void ShowErrorReport(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantrel"), text, QMessageBox::Ok, parent);
    // Messages carry paths and profile texts: markup in them must not be rendered.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool Guarded(const std::function<void()>& body, QWidget* parent) {
    std::string message;
    try {
        try {
            body();
            return true;
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
            message = "An unexpected error occurred";
        }
    } catch (...) {
        // Only a failed allocation can end up here, while the message was being built.
        message = "Out of memory";
    }
    // The report runs its own event loop, so it is shown only after the exception has been left behind. When
    // even the report cannot be built, the handler still ends here and the event loop goes on.
    try {
        ShowErrorReport(QString::fromLocal8Bit(ErrorReportText(message)), parent);
    } catch (...) {
    }
    return false;
}
