// The program's entry: the single-instance rule, the main window with its start-up sequence, the options
// dialog, then the event loop.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/BuildSettings.h"
#include "app/Platform.h"
#include "platform/DisplayDevice.h"
#include "platform/net/HttpTransport.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "platform/os/Journal.h"
#include "platform/os/PowerSource.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/SingleInstance.h"
#include "ui/win32/MainWindow.h"
#include "ui/win32/Messages.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A later start from the same path hands over and ends before it touches any window or file.
    const std::unique_ptr<SingleInstance> instances = OpenSingleInstance();
    const std::vector<std::string> arguments(__argv, __argv + __argc);
    if (!instances->Check(arguments)) {
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    std::unique_ptr<DisplayDevice> display = OpenDisplayDevice();
    std::unique_ptr<ProcessTable> processes = OpenProcessTable();
    std::unique_ptr<PowerSource> power = OpenPowerSource();
    std::unique_ptr<ProcessEndWatch> endWatch = OpenProcessEndWatch();
    std::unique_ptr<HttpTransport> versionRequest = OpenHttpTransport();
    std::unique_ptr<Journal> journal = OpenJournal();
    MainWindow mainWindow(Platform{*display, *processes, power.get(), SystemFiles(), SystemAutostart(), endWatch.get(),
                                   versionRequest.get(), instances.get(), nullptr, journal.get()},
                          BuildShellSettings());
    if (!mainWindow.CreateWindowAndTray()) {
        MessageBoxA(nullptr, "The main window could not be created.", "Vantrel", MB_OK | MB_ICONERROR);
        return 1;
    }
    instances->PostTo(mainWindow.Handle(), HandOverMessage);
    mainWindow.TakeHandOversFrom(*instances);
    mainWindow.Start();
    return mainWindow.Run();
}
