#pragma once

#include <string>
#include <vector>

// How a command run by RunChildProcess ended.
struct ChildExit {
    // The command's exit status; 128 + N when it died of signal N; 127 when it could not be started.
    int Status = 0;
    // Why it could not be started (the system's message); empty when it started.
    std::string Error;
};

// Starts `command` (its program, then its arguments) with this process's terminal, environment and working
// folder, waits for its end and returns how it ended. The program is looked up as the system finds programs: on
// Linux on the PATH unless its name holds a slash, on Windows as CreateProcessW finds it. No shell reads the
// command: every argument arrives as given.
//
// Linux: while it waits, SIGINT, SIGTERM and SIGHUP sent to this process by another process are passed on to
// the command, and the wait goes on; the same signals sent by the terminal (Ctrl-C, a hang-up) already reach the
// command in its process group and are not sent twice. The calling thread takes those signals during the call.
// Windows: the command line is built with the quoting CommandLineToArgvW reads back.
ChildExit RunChildProcess(const std::vector<std::string>& command);

#ifdef _WIN32
// The command line for CreateProcessW: each argument as CommandLineToArgvW reads it back, the program's name
// (which CreateProcessW reads by itself, without backslash escapes) first. The texts are UTF-8.
std::wstring WindowsCommandLine(const std::vector<std::string>& command);
#endif
