#pragma once

class Autostart;
class Files;

// Returns whether the program starts with the desktop session, as `store` holds it now (nothing of it is kept
// in setup.cfg); `files` tells the program's own path.
bool ReadStartWithDesktop(Autostart& store, Files& files);

// Writes (on) or removes (off) the entry that starts the program with the desktop session. Throws AppError
// naming the entry when the system refuses: "Cannot create file "<path>". <system error>" or
// "Cannot delete file "<path>". <system error>" (on Windows "... registry value ..." with the value's name).
void WriteStartWithDesktop(Autostart& store, Files& files, bool on);

// The same on the system's own store and files.
bool ReadStartWithDesktop();
void WriteStartWithDesktop(bool on);
