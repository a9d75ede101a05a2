#pragma once

class Autostart;
class DisplayDevice;
class Files;
class PowerSource;
class ProcessTable;

// The system services the application layer is given: made in each program's Main.cpp (the composition root)
// and in tests from the fakes of tests/support. The application layer reaches the system only through them.
struct Platform {
    DisplayDevice& Display;        // the outputs and their modes; only the rate controller changes a mode
    ProcessTable& Processes;       // the processes the profiles are matched against
    PowerSource* Power = nullptr;  // the power source the battery rate follows; none: the battery rate is off
    Files& FileSystem;             // where profiles.prof and setup.cfg live, and the program's own path
    Autostart& AutostartStore;     // the entry that starts the program with the desktop session
    // The process-end watch, the single-instance channel, the end signals and the version request's transport
    // join this bundle once they live under platform/.
};
