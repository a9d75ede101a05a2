/*
 * Gives the Qt windows their shared font, icons, control placement and fixed-size dialog frame.
 * Layout starts from a WindowForm: FitIn measures it in a font, and the resulting FormFit is
 * passed to PlaceOf and SetUpFixedDialog, so controls and client area must use the same fit.
 * SetUpFixedDialog comes before the dialog is shown, and FinishFixedDialog follows once its
 * controls exist, because on Wayland it shifts them to make room for a title bar.
 */
#include "ui/qt/WindowSetUp.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

namespace {

// The height of a dialog's own title bar, in pixels at 96 dpi.
constexpr int kTitleBarHeight = 24;

// A dialog's own title bar: the caption, and a close button that closes the dialog as its frame's close box
// does; dragging it moves the dialog.
class TitleBar : public QFrame {
public:
    explicit TitleBar(QDialog& dialog) : QFrame(&dialog) {
        setObjectName(QStringLiteral("TitleBar"));
        setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        setGeometry(0, 0, dialog.width(), kTitleBarHeight);
        auto* caption = new QLabel(dialog.windowTitle(), this);
        // For a dialog 300 wide the caption spans x = 8 to 276, where the button's 24-pixel square
        // begins; the button itself is 20 by 20 with a 2-pixel margin.
        caption->setGeometry(8, 0, dialog.width() - 8 - kTitleBarHeight, kTitleBarHeight);
        QObject::connect(&dialog, &QWidget::windowTitleChanged, caption, &QLabel::setText);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("CloseButton"));
        close->setIcon(Picture("exit"));
        close->setAutoRaise(true);
        close->setToolTip(QStringLiteral("Close"));
        close->setGeometry(dialog.width() - kTitleBarHeight + 2, 2, kTitleBarHeight - 4, kTitleBarHeight - 4);
        QObject::connect(close, &QToolButton::clicked, &dialog, &QWidget::close);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A Wayland client can't position its own window, so the drag is handed to the window
        // system. windowHandle() is null until the native window has been created.
        if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
            window()->windowHandle()->startSystemMove();
        }
        QFrame::mousePressEvent(event);
    }
};

}  // namespace

void InitResources() {
    // The static initialiser runs once, so any function that needs an icon can call this first at
    // no further cost. Q_INIT_RESOURCE must be used outside a namespace, which is why this
    // function sits at global scope.
    static const bool done = [] {
        Q_INIT_RESOURCE(vantrel);
        return true;
    }();
    Q_UNUSED(done);
}

QFont ProgramFont() {
    QFont font;
    // Qt tries the families in this order and uses the first one available.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("MS Sans Serif")});
    font.setPointSize(8);
    return font;
}

void UseProgramFont(QWidget& window) {
    window.setFont(ProgramFont());
}

TextMeasure MeasureIn(const QFont& font) {
    // The metrics are captured by value, so the returned function stays usable after the font is
    // gone. Height is that of one line, whatever the text.
    return [metrics = QFontMetricsF(font)](std::string_view text) {
        // The length is passed along because a string_view need not end in a null character.
        const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return Extent{metrics.horizontalAdvance(shown), metrics.height()};
    };
}

FormFit FitIn(const WindowForm& window, const QFont& font) {
    return FitFor(window, MeasureIn(font));
}

QRect PlaceOf(const WindowForm& window, std::string_view name, FormFit fit) {
    const FormRect place = FittedPlace(window, FindControl(window, name), fit);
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
    // Centring uses the dialog's rect, so it must follow setFixedSize. With no screen at all the
    // position is left alone.
    if (const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen()) {
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    }
}

// Call this once, after the last control has been added: a second call would shift everything
// again and add another bar, and a control added later would not be shifted.
void FinishFixedDialog(QDialog& dialog) {
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        return;
    }
    // The controls move down below the bar, which takes the top of a dialog grown by its height.
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Only direct children are moved, since nested ones travel with their parent.
        child->move(child->x(), child->y() + kTitleBarHeight);
    }
    const QSize client = dialog.size();
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.setFixedSize(client.width(), client.height() + kTitleBarHeight);
    // Created after the loop, so the bar itself stays at y = 0. A 200 by 100 dialog is now 200 by
    // 124, and a control from y = 10 sits at 34. The dialog owns the bar as its parent.
    new TitleBar(dialog);
}

bool HasOwnTitleBar(const QDialog& dialog) {
    // Relies on the object name that the TitleBar constructor sets.
    return dialog.findChild<QFrame*>(QStringLiteral("TitleBar"), Qt::FindDirectChildrenOnly) != nullptr;
}

QIcon ProgramIcon() {
    InitResources();
    QIcon icon;
    // Each size has its own picture, so Qt can choose a close match instead of scaling a single
    // one.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QIcon Picture(const char* name) {
    InitResources();
    return QIcon(QStringLiteral(":/icons/%1.ico").arg(QLatin1String(name)));
}

// Items keep the order of the rates, so a list index is also an index into the vector.
void FillRateList(QComboBox& list, const std::vector<std::string>& rates, int selected) {
    list.clear();
    for (const std::string& rate : rates) {
        list.addItem(QString::fromLocal8Bit(rate));
    }
    // Needed even for -1: adding the first item to an empty list selects it, and this clears that
    // selection.
    list.setCurrentIndex(selected);
}
