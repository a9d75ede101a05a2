#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The executables of profiles' programs seen running before, newest first, kept so that their next start is
// noticed when the file is opened rather than at the next look at the processes. The file holds one absolute
// path a line ("\n"); it is the program's own, but a reader of it trusts nothing in it.

// The most paths kept; the oldest leaves first.
inline constexpr std::size_t MaxSeenPrograms = 64;
// The longest path kept, in bytes (the system's own limit on a path).
inline constexpr std::size_t MaxSeenProgramPath = 4096;
// The most bytes of the file that are read: every path at its longest, each with its line end.
inline constexpr std::size_t MaxSeenProgramsFile = MaxSeenPrograms * (MaxSeenProgramPath + 1);

// Returns true when `path` can be kept: absolute, not longer than MaxSeenProgramPath, without a line end or a
// NUL byte.
bool IsSeenProgramPath(std::string_view path);

// Reads the paths of `bytes` in their order: at most MaxSeenPrograms and only the first MaxSeenProgramsFile
// bytes; a line that IsSeenProgramPath refuses and a repeated path are left out. Never fails.
std::vector<std::string> ParseSeenPrograms(std::string_view bytes);

// The file's text for `paths`, one a line.
std::string SeenProgramsText(const std::vector<std::string>& paths);

// Puts `path` first in `paths`, removing an earlier copy and the oldest paths beyond MaxSeenPrograms. Returns
// false, leaving `paths` alone, when `path` is already first or cannot be kept.
bool AddSeenProgram(std::vector<std::string>& paths, const std::string& path);

// The per-user directory of the program's state, with its trailing path delimiter, without creating it: on Linux
// $XDG_STATE_HOME/vantrel/, or ~/.local/state/vantrel/ when that variable is unset, empty or not absolute; on
// Windows the folder of the settings (FilesDirectory). Empty when no such directory is known.
std::string StateFilesDirectory();

// The file's path: on Linux "seen-programs" in the per-user state directory ($XDG_STATE_HOME/vantrel/, or
// ~/.local/state/vantrel/ when that variable is unset, empty or not absolute); on Windows in the folder of the
// settings. Empty when no such directory is known.
std::string SeenProgramsPath();

// Reads the file at `path`; an absent or unreadable file holds no path.
std::vector<std::string> LoadSeenPrograms(const std::string& path);

// Writes `paths` to the file at `path` as one step, creating its directory (owner only) when missing. Throws
// std::system_error carrying the system's error when the file cannot be written.
void SaveSeenPrograms(const std::string& path, const std::vector<std::string>& paths);
