#pragma once

#include "platform/DisplayDevice.h"

// Maps a result code of ChangeDisplaySettingsA to ours; a code we do not know is a failure.
DisplayChangeResult DisplayChangeResultFromWin32(long code);
