#include "settings/IniFile.h"

#include <optional>
#include <system_error>
#include <utility>

#include "core/Error.h"
#include "core/IntConvert.h"
#include "platform/os/Files.h"
#include "settings/IniText.h"

namespace {

enum class ReadResult { Read, Missing, Failed };

// Reads the whole file; a file that does not exist is told apart from one that cannot be read, whose reason is
// kept in `error`.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr) {
    bytes.clear();
    try {
        return ReadExistingFile(path, bytes) ? ReadResult::Read : ReadResult::Missing;
    } catch (const std::system_error& e) {
        // A path through a file names no file, as a path through a missing directory does.
        if (e.code() == std::errc::not_a_directory) {
            return ReadResult::Missing;
        }
        if (error != nullptr) {
            *error = e.code().message();
        }
        return ReadResult::Failed;
    }
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : m_fileName(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    std::string bytes;
    if (ReadWholeFile(m_fileName, bytes) != ReadResult::Read) {
        return std::string(defaultValue);
    }
    std::optional<std::string> value = ReadIniValue(DecodeIniFile(bytes).Text, section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string bytes;
    std::string reason;
    const ReadResult read = ReadWholeFile(m_fileName, bytes, &reason);
    // A file that exists but cannot be read is never replaced: its lines would be lost.
    if (read == ReadResult::Failed) {
        throw AppError("Cannot open file \"" + m_fileName + "\". " + reason);
    }
    const IniFileText file = DecodeIniFile(bytes);
    const std::string updated = WriteIniValue(file.Text, section, key, value);
    // A key that already holds the value needs no write, so it succeeds even where writing would not.
    if (read == ReadResult::Read && updated == file.Text) {
        return;
    }
    try {
        CreateFilesDirectoryFor(m_fileName);
        ReplaceFileAtomically(m_fileName, EncodeIniFile(updated, file.Encoding));
    } catch (const std::system_error& e) {
        throw AppError("Unable to write to " + m_fileName + ". " + e.code().message());
    }
}
int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
    int32_t value = defaultValue;
    if (!TryStrToInt(ReadString(section, key, ""), value)) {
        return defaultValue;
    }
    return value;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}
