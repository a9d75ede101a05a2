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

    // Returns the value of `key` in `section`, or `defaultValue` when the file, section or key is missing or the
    // file cannot be read. The file is 8-bit text, or UTF-16 behind a byte-order mark (IniText.h).
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // Stores `value`, writing the file back in the encoding it came in. Throws AppError "Cannot open file
    // "<FileName>". <system error>" when the file exists but cannot be read (it is then left as it is), and
    // "Unable to write to <FileName>. <system error>" when it cannot be replaced.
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
