#pragma once

// Returns whether the program starts with the desktop session, as the system holds it now (nothing of it is
// kept in setup.cfg).
bool ReadStartWithDesktop();

// Writes (on) or removes (off) the entry that starts the program with the desktop session. Throws AppError
// naming the entry when the system refuses: "Cannot create file "<path>". <system error>" or
// "Cannot delete file "<path>". <system error>" (on Windows "... registry value ..." with the value's name).
void WriteStartWithDesktop(bool on);
