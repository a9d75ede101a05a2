#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Paths are 8-bit text: on Linux the file system's bytes, on Windows UTF-8 (turned into UTF-16 for the system's
// wide functions, so a name outside the ANSI code page stays whole; bytes that are not UTF-8 name no file).

// Returns the directory of the running executable with its trailing path delimiter.
std::string ExecutableDirectory();

// Returns the full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();

// Returns true when the paths `a` and `b` are the same text as the system compares file names: byte for byte
// on Linux, without regard to case on Windows.
bool SameFilePath(const std::string& a, const std::string& b);

// Returns the per-user directory of the program's files with its trailing path delimiter, without creating it:
// on Linux $XDG_CONFIG_HOME/vantrel/, or ~/.config/vantrel/ when that variable is unset, empty or not an
// absolute path; on Windows %APPDATA%\Vantrel\.
std::string UserFilesDirectory();

// Returns the directory that holds profiles.prof and setup.cfg, with its trailing path delimiter: the
// executable's directory, or UserFilesDirectory() in a build with VANTREL_FILES_BESIDE_EXECUTABLE off.
std::string FilesDirectory();

// Called before a write of `path`: creates the per-user files directory when `path` names a file in it and the
// directory is missing, and refuses an existing one that CheckPrivateDirectory refuses. Does nothing for any
// other path, and nothing at all in the layout beside the executable. Throws std::system_error carrying the
// system's error when the directory cannot be created or is refused.
void CreateFilesDirectoryFor(const std::string& path);

// Accepts the per-user files directory `directory` only when nobody else can place or replace files in it: on
// Linux it must belong to this user and be writable by nobody else; on Windows anything goes. Throws
// std::system_error (permission denied) otherwise.
void CheckPrivateDirectory(const std::string& directory);

// Creates `directory` and each missing parent, new ones with mode 0700 (owner only) on Linux; existing ones
// are left as they are. Throws std::system_error carrying the system's error when one cannot be created.
void CreateDirectories(const std::string& directory);
// The most ReadExistingFile reads. The program's own files hold a few hundred bytes; a larger one is refused
// rather than read into memory without end.
inline constexpr std::size_t MaxReadFileSize = 16 * 1024 * 1024;

// Reads the whole file at `path` into `bytes`. Returns false, leaving `bytes` alone, when the file does not
// exist; throws std::system_error carrying the system's error when it exists but cannot be opened or read.
// Only a regular file (on Windows a disk file) is read, and opening never waits: a FIFO, a device, a
// directory or a named pipe is refused (a directory as the system refuses it, anything else as "not
// supported"), and so is a file of more than MaxReadFileSize bytes ("file too large").
bool ReadExistingFile(const std::string& path, std::string& bytes);

// Replaces the file at `path` with `bytes` as one step: a temporary file in the same directory is written,
// flushed to disk and renamed over the target, keeping the permission bits of an existing target. Where `path`
// is a symbolic link (a dotfile manager's), the write goes through it: the file at the end of its links is
// replaced so, in that file's own directory, and the link stays. On Windows a target that another program holds
// open with read and write sharing but without delete sharing (an editor, a backup or antivirus tool) cannot
// be replaced; it is written in place instead, its old content first kept in "~<name>.bak" beside it, which
// is removed once the new content is complete on disk (and stays, holding the old content, when the write
// stops half-way).
// Throws std::system_error carrying the system's error when any step fails; the old file is then untouched
// and no temporary file is left behind (unless the system itself has removed the old file while failing to
// replace it: the temporary file then holds the only copy and stays). After a replacement, the temporary
// files of this target that earlier saves stopped half-way have left are removed: only names of exactly the
// pattern this function gives them (".<name>.XXXXXX" on Linux, "~<name>.<digits>.tmp" on Windows), only
// regular files of this user; links are never followed.
void ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// The program's files as the application layer reaches them; the system's implementation forwards to the
// functions above, and tests give a folder of their own.
class Files {
public:
    virtual ~Files() = default;
    // The full path of the running executable; empty when the system cannot tell (ExecutablePath).
    virtual std::string Executable() = 0;
    // The directory of profiles.prof and setup.cfg with its trailing path delimiter (FilesDirectory).
    virtual std::string Directory() = 0;
    // True when `a` and `b` name the same file as the system compares names (SameFilePath).
    virtual bool SamePath(const std::string& a, const std::string& b) = 0;
};

// The system's files: the functions above.
Files& SystemFiles();
