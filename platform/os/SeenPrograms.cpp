#include "platform/os/SeenPrograms.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/os/Files.h"

bool IsSeenProgramPath(std::string_view path) {
    if (path.empty() || path.size() > MaxSeenProgramPath ||
        path.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return false;
    }
#ifdef _WIN32
    // A drive letter with its colon and separator, or a UNC path.
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || path.rfind("\\\\", 0) == 0;
#else
    return path[0] == '/';
#endif
}

std::vector<std::string> ParseSeenPrograms(std::string_view bytes) {
    bytes = bytes.substr(0, std::min(bytes.size(), MaxSeenProgramsFile));
    std::vector<std::string> paths;
    while (!bytes.empty() && paths.size() < MaxSeenPrograms) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);  // a file edited on Windows
        }
        if (IsSeenProgramPath(line) && std::find(paths.begin(), paths.end(), line) == paths.end()) {
            paths.emplace_back(line);
        }
    }
    return paths;
}

std::string SeenProgramsText(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += path;
        text += '\n';
    }
    return text;
}

bool AddSeenProgram(std::vector<std::string>& paths, const std::string& path) {
    if (!IsSeenProgramPath(path) || (!paths.empty() && paths.front() == path)) {
        return false;
    }
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    paths.insert(paths.begin(), path);
    if (paths.size() > MaxSeenPrograms) {
        paths.resize(MaxSeenPrograms);
    }
    return true;
}

std::string StateFilesDirectory() {
#ifdef _WIN32
    return FilesDirectory();
#else
    // NOTE: a relative XDG_STATE_HOME is invalid and must be ignored, as the base-directory rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        std::string base = state;
        if (base.back() != '/') {
            base += '/';
        }
        return base + "vantrel/";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return {};
    }
    std::string base = home;
    if (base.back() != '/') {
        base += '/';
    }
    return base + ".local/state/vantrel/";
#endif
}

std::string SeenProgramsPath() {
    const std::string directory = StateFilesDirectory();
    return directory.empty() ? std::string() : directory + "seen-programs";
}

std::vector<std::string> LoadSeenPrograms(const std::string& path) {
    std::string bytes;
    try {
        if (path.empty() || !ReadExistingFile(path, bytes)) {
            return {};
        }
    } catch (const std::system_error&) {
        return {};  // a file that cannot be read holds nothing to watch; the next save replaces it
    }
    return ParseSeenPrograms(bytes);
}

void SaveSeenPrograms(const std::string& path, const std::vector<std::string>& paths) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) {
        CreateDirectories(path.substr(0, slash + 1));
    }
    ReplaceFileAtomically(path, SeenProgramsText(paths));
}
