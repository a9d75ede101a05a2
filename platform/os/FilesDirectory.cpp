// The choice of where the program's files live, fixed when the program is built.

#include <string>

#include "platform/os/Files.h"

#ifndef VANTREL_FILES_BESIDE_EXECUTABLE
#error "VANTREL_FILES_BESIDE_EXECUTABLE must be defined to 1 or 0"
#endif

// Picks the files' directory at build time; the creation step acts only for the per-user choice
// and has an empty body otherwise.
std::string FilesDirectory() {
#if VANTREL_FILES_BESIDE_EXECUTABLE
    return ExecutableDirectory();
#else
    return UserFilesDirectory();
#endif
}

void CreateFilesDirectoryFor([[maybe_unused]] const std::string& path) {
#if !VANTREL_FILES_BESIDE_EXECUTABLE
    const std::string directory = UserFilesDirectory();
    // Only a file directly inside passes: "vantrel/a" goes on, "vantrel/sub/a" returns.
    if (directory.empty() || path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0 ||
        path.find_first_of("/\\", directory.size()) != std::string::npos) {
        return;
    }
    CreateDirectories(directory);
    // CreateDirectories accepts an existing directory, so owner and mode are checked afterwards.
    CheckPrivateDirectory(directory);
#endif
}
