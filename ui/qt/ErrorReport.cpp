#include "ui/qt/ErrorReport.h"

#include <QMessageBox>

#include <string>

#include "app/Shell.h"
#include "ui/qt/WindowSetUp.h"

void ShowErrorReport(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantrel"), text, QMessageBox::Ok, parent);
    // Messages carry paths and profile texts: markup in them must not be rendered.
    box.setTextFormat(Qt::PlainText);
    UseProgramFont(box);
    box.exec();
}

bool Guarded(const std::function<void()>& body, QWidget* parent) {
    return RunGuarded(body,
                      [parent](const std::string& text) { ShowErrorReport(QString::fromLocal8Bit(text), parent); });
}
