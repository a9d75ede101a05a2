#include "ui/qt/WindowSetUp.h"

#include <QComboBox>
#include <QFont>
#include <QString>
#include <QWidget>

void InitResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(vantrel);
        return true;
    }();
    Q_UNUSED(done);
}

void UseProgramFont(QWidget& window) {
    // Where MS Sans Serif is missing, a face with Arial's metrics keeps the texts within the fixed layouts,
    // such as the main window's status caption in its 140 pixels.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setPointSize(8);
    window.setFont(font);
}

void FillRateList(QComboBox& list, const std::vector<std::string>& rates, int selected) {
    list.clear();
    for (const std::string& rate : rates) {
        list.addItem(QString::fromLocal8Bit(rate));
    }
    list.setCurrentIndex(selected);
}
