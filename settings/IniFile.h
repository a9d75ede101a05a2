#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// An initialisation file on one path, read and written with the semantics of the Windows profile functions.
// It holds no copy of the values: every read reads the file and every write replaces it at once.
class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return m_fileName; }

    // Returns the value of `key` in `section`, or `defaultValue` when the file, section or key is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // Stores `value`; throws AppError "Unable to write to <FileName>" when the file cannot be replaced.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Reads through the shared integer conversion; a missing or unconvertible value gives `defaultValue`.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    // Writes the value in decimal.
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);

    // ReadInteger(key, defaultValue ? 1 : 0) != 0.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Writes "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    std::string m_fileName;
};
