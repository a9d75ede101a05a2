#pragma once

// Resource identifiers, shared by vantrel.rc and the code (the resource compiler reads macros only).
#define IDI_VANTREL 1  // the program's icon, first in the file, so the shell shows it
#define IDI_ADD 2
#define IDI_REMOVE 3
#define IDI_OK 4
#define IDI_CANCEL 5
#define IDI_EXIT 6
