#include "core/Profiles.h"

#include <system_error>

#include "core/Error.h"
#include "platform/os/Files.h"

Profile SplitProfile(std::string_view line) {
    const size_t at = line.find('@');
    if (at == std::string_view::npos) {
        return Profile{std::string(), std::string(line)};
    }
    return Profile{std::string(line.substr(0, at)), std::string(line.substr(at + 1))};
}

std::string ProfileFilePath() {
    return FilesDirectory() + "profiles.prof";
}

std::vector<std::string> ParseProfileText(std::string_view bytes) {
    const size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
    }

    std::vector<std::string> lines;
    size_t start = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const char c = bytes[pos];
        if (c != '\r' && c != '\n') {
            ++pos;
            continue;
        }
        lines.emplace_back(bytes.substr(start, pos - start));
        ++pos;
        if (c == '\r' && pos < bytes.size() && bytes[pos] == '\n') {
            ++pos;
        }
        start = pos;
    }
    if (start < bytes.size()) {
        lines.emplace_back(bytes.substr(start));
    }
    return lines;
}

std::string FormatProfileText(const std::vector<std::string>& lines) {
    size_t size = 0;
    for (const std::string& line : lines) {
        size += line.size() + 2;
    }
    std::string bytes;
    bytes.reserve(size);
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

bool LoadProfiles(const std::string& path, std::vector<std::string>& lines) {
    std::string bytes;
    try {
        if (!ReadExistingFile(path, bytes)) {
            return false;
        }
    } catch (const std::system_error& e) {
        throw AppError("Cannot open file \"" + path + "\". " + e.code().message());
    }
    lines = ParseProfileText(bytes);
    return true;
}

void SaveProfiles(const std::string& path, const std::vector<std::string>& lines) {
    try {
        CreateFilesDirectoryFor(path);
        ReplaceFileAtomically(path, FormatProfileText(lines));
    } catch (const std::system_error& e) {
        throw AppError("Cannot create file \"" + path + "\". " + e.code().message());
    }
}
