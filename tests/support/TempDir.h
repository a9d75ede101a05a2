#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel_test {

// A fresh directory under the system's temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Returns the path of `name` inside the directory, as text.
    std::string File(std::string_view name) const;

private:
    std::filesystem::path m_path;
};

// Returns the whole content of a file; throws std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

// Writes `bytes` as the whole content of a file; throws std::runtime_error when it cannot be written.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantrel_test
