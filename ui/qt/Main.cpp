// The program's entry: the application object, the single-instance check, the platform's parts, the
// application layer, the windows and the event loop.
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/BuildSettings.h"
#include "app/CommandLine.h"
#include "app/CommandLineRun.h"
#include "app/Platform.h"
#include "app/Shell.h"
#include "app/StartUpDisplay.h"
#include "platform/DisplayDevice.h"
#include "platform/os/Autostart.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/EndSignals.h"
#include "platform/os/Files.h"
#include "platform/os/Journal.h"
#include "platform/os/PowerSource.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/SeenPrograms.h"
#include "platform/os/SingleInstance.h"
#include "ui/qt/HttpGet.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/StartTriggers.h"
#include "ui/qt/WindowSetUp.h"

namespace {

// Runs a command of the command line in full and returns its exit status: no Qt object, no window, no tray icon
// and no watcher.
int RunCommand(const std::vector<std::string>& arguments, const CommandLine& command) {
    CommandOutput out([](std::string_view text) { std::cout << text << std::flush; });
    CommandOutput err([](std::string_view text) { std::cerr << text << std::flush; });
    return RunCommandLine(command, arguments, *OpenSingleInstance(), out, err, RunChildProcess, [&] {
        const std::unique_ptr<DisplayDevice> display = OpenDisplayDevice();
        const std::unique_ptr<ProcessTable> processes = OpenProcessTable();
        const std::unique_ptr<Journal> journal = OpenJournal();  // none without a state folder
        Platform platform{*display, *processes, nullptr, SystemFiles(), SystemAutostart()};
        platform.ChangeJournal = journal.get();
        return RunCommandAlone(command, platform, out, err, RunChildProcess);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The command line comes first, before any display connection: a command runs without the tray program.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine command = ParseCommandLine(arguments);
    if (command.Kind != CommandKind::TrayProgram) {
        return RunCommand(arguments, command);
    }
    // From the first instant an end signal ends the program as Exit does, also while a start-up error report
    // waits for its answer; before the shell exists there is nothing to return, so the program just ends.
    CatchEndSignalsFromNow();
    QApplication Application(argc, argv);
    Shell* running = nullptr;
    bool looping = false;
    bool ended = false;
    const std::unique_ptr<EndSignals> ends = OpenEndSignals();
    // The event loop watches each service's descriptor, when it has one, and hands what arrived to its flow.
    const auto watch = [](int descriptor) {
        return descriptor >= 0 ? std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read) : nullptr;
    };
    const std::unique_ptr<QSocketNotifier> endNotifier = watch(ends->EventDescriptor());
    if (endNotifier != nullptr) {
        QObject::connect(endNotifier.get(), &QSocketNotifier::activated, [&] {
            if (ends->TakeArrived() == 0) {
                return;
            }
            endNotifier->setEnabled(false);  // a second signal acts as it did before: it ends the program at once
            ended = true;
            if (running != nullptr) {
                running->Exit();
            }
            // NOTE: before the event loop runs, quitting is ignored, so the start-up's error report is closed here
            // and the start-up, seeing `ended`, goes no further.
            if (!looping) {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                        dialog->reject();
                    }
                }
            }
        });
    }
    // NOTE: no display name is set: on X11 Qt would append it to every window title.
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.vantrel.vantrel"));  // the id of packaging/'s entry
    // The program lives on in the tray when its windows are hidden; only Exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    InitResources();
    // Every window, message box and menu of the program, whoever builds it, in the program's font.
    QApplication::setFont(ProgramFont());
    QApplication::setWindowIcon(ProgramIcon());

    // A later start hands its arguments to the running instance and ends before any window or file is touched.
    const std::unique_ptr<SingleInstance> instances = OpenSingleInstance();
    if (!instances->Check(arguments) || ended) {
        return 0;
    }

    const std::unique_ptr<DisplayDevice> display = OpenDisplayDevice();
    std::cout << "vantrel: display backend: " << display->BackendName() << std::endl;
    const std::unique_ptr<ProcessTable> processes = OpenProcessTable();
    const std::unique_ptr<PowerSource> power = OpenPowerSource();
    const std::unique_ptr<ProcessEndWatch> systemEndWatch = OpenProcessEndWatch();
    const std::unique_ptr<Journal> journal = OpenJournal();  // none without a state folder
    VersionRequest versionRequest;                           // the system transport, told through Qt signals
    // The start-up's reads of the outputs share one; from the first pass of an event loop (the program's, or
    // that of a report or of the wait inside the start-up) every read asks the display again.
    StartUpDisplay startUpDisplay(*display);
    MainWindow mainWindow;
    // The processes watched for their end are the profile's programs: the start triggers keep them as seen.
    SeenProcessesWatch endWatch(*systemEndWatch,
                                [&mainWindow](const std::vector<ProcessId>& pids) { mainWindow.ProgramsSeen(pids); });
    Shell shell(mainWindow,
                Platform{startUpDisplay, *processes, power.get(), SystemFiles(), SystemAutostart(), &endWatch,
                         &versionRequest, instances.get(), ends.get(), journal.get()},
                BuildShellSettings());
    running = &shell;
    QTimer::singleShot(0, &mainWindow, [&startUpDisplay] { startUpDisplay.Release(); });
    mainWindow.Start(shell, &endWatch, &versionRequest);
    startUpDisplay.Release();
    std::unique_ptr<ResumeWatch> resumes;  // the machine's wake from sleep
    if (ended) {
        return 0;  // Exit's steps have run, under the start-up's report or its wait for the event loop
    }
    const std::unique_ptr<QSocketNotifier> handOvers = watch(instances->EventDescriptor());
    if (handOvers != nullptr) {
        // Each request of a later start is carried out and answered; a launch's end comes back to the shell.
        QObject::connect(handOvers.get(), &QSocketNotifier::activated, &mainWindow, [&instances, &shell] {
            for (const InstanceRequest& request : instances->TakeArrived()) {
                const CommandAnswer answer = shell.CommandArrived(request.Arguments, request.Id);
                instances->Answer(request.Id, InstanceAnswer{answer.Status, answer.Out, answer.Err}, answer.Held);
            }
            for (const uint64_t launch : instances->TakeEnded()) {
                shell.LaunchClosed(launch);
            }
        });
    }
    mainWindow.show();
    // What the first window does not need waits for the event loop's first pass, so that the window maps
    // first: the watches that make the next look come sooner than the tick's (the first tick is a second
    // away), and the bus connection of the resume watch. The options dialog is built at its first opening.
    QTimer::singleShot(0, &mainWindow, [&mainWindow, &resumes] {
        mainWindow.WatchStarts(SeenProgramsPath());
        resumes = OpenResumeWatch();
        mainWindow.WatchResume(*resumes);
    });

    looping = true;
    const int code = QApplication::exec();
    running = nullptr;
    return code;
}
