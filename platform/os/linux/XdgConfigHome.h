#pragma once

#include <string>

// Returns the user's configuration directory with its trailing "/": $XDG_CONFIG_HOME, or ~/.config when that
// variable is unset, empty or not an absolute path. Empty when neither it nor a home directory is known.
std::string XdgConfigHome();
