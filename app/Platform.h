#pragma once

class Autostart;
class DisplayDevice;
class EndSignals;
class Files;
class HttpTransport;
class Journal;
class PowerSource;
class ProcessEndWatch;
class ProcessTable;
class SingleInstance;

// The system services the application layer is given: made in each program's Main.cpp (the composition root)
// and in tests from the fakes of tests/support. The application layer reaches the system only through them; the
// front end only watches a service's descriptor or takes its window message and calls the flow it tells.
struct Platform {
    DisplayDevice& Display;        // the outputs and their modes; only the rate controller changes a mode
    ProcessTable& Processes;       // the processes the profiles are matched against
    PowerSource* Power = nullptr;  // the power source the battery rate follows; none: the battery rate is off
    Files& FileSystem;             // where profiles.prof and setup.cfg live, and the program's own path
    Autostart& AutostartStore;     // the entry that starts the program with the desktop session
    // The end of the profile's processes; none: their end is seen at the next tick.
    ProcessEndWatch* EndWatch = nullptr;
    // The version request's transport; none: no version check is made.
    HttpTransport* VersionTransport = nullptr;
    // The single-instance channel and the end signals (Linux only) are made first, before this bundle: a later
    // start hands over and ends before any window or file is touched, and an end signal before the event loop
    // ends the program. They are here for the application layer's reach; none in the tests.
    SingleInstance* Instances = nullptr;
    EndSignals* Ends = nullptr;
    // The journal of the display changes made, so that a later start undoes what a crash left; none: not kept.
    Journal* ChangeJournal = nullptr;
};
