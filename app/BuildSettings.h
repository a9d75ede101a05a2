#pragma once

#include "app/Shell.h"

// Returns what the build set: the version endpoint, the download page and the About message's credits.
ShellSettings BuildShellSettings();
