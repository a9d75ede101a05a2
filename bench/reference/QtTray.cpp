// The smallest Qt program of the same kind as vantrel, the yardstick of its memory and start: a QMainWindow
// with a list, a menu and a tray icon with its menu, titled "Reference (...)". It does nothing else.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Reference (tray)"));
    auto* list = new QListWidget(&window);
    list->addItem(QStringLiteral("game.exe@144"));
    window.setCentralWidget(list);
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
    QObject::connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, &application, &QApplication::quit);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu trayMenu;
    QObject::connect(trayMenu.addAction(QStringLiteral("Exit")), &QAction::triggered, &application,
                     &QApplication::quit);
    tray.setContextMenu(&trayMenu);
    tray.setToolTip(QStringLiteral("Reference"));
    tray.show();
    window.resize(420, 400);
    window.show();
    return QApplication::exec();
}
