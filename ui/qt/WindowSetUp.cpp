#include "ui/qt/WindowSetUp.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QWidget>

void InitResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(vantrel);
        return true;
    }();
    Q_UNUSED(done);
}

QFont ProgramFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("MS Sans Serif")});
    font.setPointSize(8);
    return font;
}

void UseProgramFont(QWidget& window) {
    window.setFont(ProgramFont());
}

TextMeasure MeasureIn(const QFont& font) {
    return [metrics = QFontMetricsF(font)](std::string_view text) {
        const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return Extent{metrics.horizontalAdvance(shown), metrics.height()};
    };
}

FormFit FitIn(const WindowForm& window, const QFont& font) {
    return FitFor(window, MeasureIn(font));
}

QRect PlaceOf(const WindowForm& window, std::string_view name, FormFit fit) {
    const FormRect place = Fitted(FindControl(window, name).Place, fit);
    return QRect(place.Left, place.Top, place.Width, place.Height);
}

QString TextOf(const WindowForm& window, std::string_view name) {
    const std::string_view text = FindControl(window, name).Text;
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void SetUpFixedDialog(QDialog& dialog, const WindowForm& window, FormFit fit) {
    dialog.setWindowTitle(QString::fromUtf8(window.Caption.data(), qsizetype(window.Caption.size())));
    const FormRect client = FittedClient(window, fit);
    dialog.setFixedSize(client.Width, client.Height);
    // Only the buttons named here: a frame drawn by the program itself (on Wayland) offers no minimise or
    // maximise then.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    if (const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen()) {
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    }
}

QIcon Picture(const char* name) {
    InitResources();
    return QIcon(QStringLiteral(":/icons/%1.ico").arg(QLatin1String(name)));
}

void FillRateList(QComboBox& list, const std::vector<std::string>& rates, int selected) {
    list.clear();
    for (const std::string& rate : rates) {
        list.addItem(QString::fromLocal8Bit(rate));
    }
    list.setCurrentIndex(selected);
}
