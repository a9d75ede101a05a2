// The program's entry: the application object, the single-instance check, the windows and the event loop.
#include <QApplication>
#include <QIcon>
#include <iostream>

#include "ui/qt/AppInstances.h"
#include "ui/qt/Unit1.h"
#include "ui/qt/Unit3.h"

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    // NOTE: no display name is set: on X11 Qt would append it to every window title.
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // The program lives on in the tray when its windows are hidden; only Exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(vantrel);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vantrel.svg")));

    // A later start hands its arguments to the running instance and ends before any window or file is touched.
    TJvAppInstances JvAppInstances1;
    if (!JvAppInstances1.Check(QApplication::arguments())) {
        return 0;
    }

    TForm1 Form1;
    std::cout << "vantrel: display backend: " << Form1.Display().BackendName() << std::endl;
    QObject::connect(&JvAppInstances1, &TJvAppInstances::CmdLineReceived, &Form1,
                     &TForm1::JvAppInstances1CmdLineReceived);
    Form1.Form3 = new TForm3(Form1.Display(), *Form1.SettingsFile, Form1.watcher, &Form1);
    Form1.show();
    return QApplication::exec();
}
