// The program's entry: the single-instance rule, the main window with its start-up sequence, then the event
// loop.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/BuildSettings.h"
#include "app/CommandLine.h"
#include "app/CommandLineRun.h"
#include "app/Platform.h"
#include "app/StartUpDisplay.h"
#include "platform/DisplayDevice.h"
#include "platform/net/HttpTransport.h"
#include "platform/os/Autostart.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/Files.h"
#include "platform/os/Journal.h"
#include "platform/os/PowerSource.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/SingleInstance.h"
#include "platform/os/win32/WideText.h"
#include "ui/win32/MainWindow.h"
#include "ui/win32/Messages.h"

namespace {

// The arguments after the program's name, as UTF-8: the wide command line, as CommandLineToArgvW reads it, so
// that a name outside the ANSI code page arrives whole.
std::vector<std::string> CommandArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(NarrowUtf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

bool HasStandardHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// NOTE: a GUI program has no console of its own: a command's output goes where the caller sent it (a pipe, a
// file) or, where it sent it nowhere, to the console of the program that started this one.
void UseParentConsole() {
    const bool out = HasStandardHandle(STD_OUTPUT_HANDLE);
    const bool err = HasStandardHandle(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    if (!out) {
        std::freopen("CONOUT$", "w", stdout);
    }
    if (!err) {
        std::freopen("CONOUT$", "w", stderr);
    }
}

// Writes each piece of a command's text to `stream` at once.
CommandOutput StreamOut(std::FILE* stream) {
    return CommandOutput([stream](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    });
}

// Runs a command of the command line in full and returns its exit status, without a window or a tray icon.
int RunCommand(const CommandLine& command) {
    UseParentConsole();
    // The output is the program's bytes, with the same line ends as on Linux and as the running instance's
    // answers: no CR is added before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The instance reads the arguments in the system's code page, as every hand-over; a command runs from their
    // wide form.
    const std::vector<std::string> handed(__argv + (__argc > 0 ? 1 : 0), __argv + __argc);
    CommandOutput out = StreamOut(stdout);
    CommandOutput err = StreamOut(stderr);
    return RunCommandLine(command, handed, *OpenSingleInstance(), out, err, RunChildProcess, [&] {
        const std::unique_ptr<DisplayDevice> display = OpenDisplayDevice();
        const std::unique_ptr<ProcessTable> processes = OpenProcessTable();
        const std::unique_ptr<Journal> journal = OpenJournal();  // none without a state folder
        Platform platform{*display, *processes, nullptr, SystemFiles(), SystemAutostart()};
        platform.ChangeJournal = journal.get();
        return RunCommandAlone(command, platform, out, err, RunChildProcess);
    });
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The command line comes first: a command runs without the tray program and ends.
    const CommandLine command = ParseCommandLine(CommandArguments());
    if (command.Kind != CommandKind::TrayProgram) {
        return RunCommand(command);
    }
    // A later start from the same path hands over and ends before it touches any window or file.
    const std::unique_ptr<SingleInstance> instances = OpenSingleInstance();
    const std::vector<std::string> arguments(__argv + (__argc > 0 ? 1 : 0), __argv + __argc);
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
    // The start-up's reads of the outputs share one (see MainWindow::Start).
    StartUpDisplay startUpDisplay(*display);
    MainWindow mainWindow(Platform{startUpDisplay, *processes, power.get(), SystemFiles(), SystemAutostart(),
                                   endWatch.get(), versionRequest.get(), instances.get(), nullptr, journal.get()},
                          BuildShellSettings());
    if (!mainWindow.CreateHiddenWindow()) {
        MessageBoxA(nullptr, "The main window could not be created.", "Vantrel", MB_OK | MB_ICONERROR);
        return 1;
    }
    instances->PostTo(mainWindow.Handle(), HandOverMessage);
    mainWindow.TakeHandOversFrom(*instances);
    mainWindow.Start(&startUpDisplay);
    return mainWindow.Run();
}
