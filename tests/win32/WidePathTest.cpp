// A copy of this test program run from a folder whose name is outside the ANSI code page: its own path, its
// files beside it and the Run value that starts it all keep the name whole.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/AutostartEntry.h"
#include "core/Profiles.h"
#include "core/StartWithDesktop.h"
#include "platform/os/Files.h"
#include "settings/IniFile.h"

namespace {

// Runs one test in two processes. The parent copies the test program into a folder with Cyrillic
// letters and starts the copy with this variable naming a result file. The copy finds the
// variable, writes ChildReport() to that file and returns. The parent waits, then compares the
// report with the expected lines, so a failed step appears as a changed line and not as a failure
// inside the copy.
constexpr wchar_t kChildResult[] = L"VANTREL_WIDE_PATH_CHILD_RESULT";

std::wstring ModulePath() {
    // 32768 units hold the longest path Windows allows. The returned length trims the rest, and a
    // failure gives an empty string.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::string Utf8(const std::wstring& wide) {
    // The first call only measures, the second converts. Both get an explicit length, so no
    // terminating null ends up in the text.
    std::string text(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                             nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                        static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

// The Run value as the system holds it, in UTF-16; empty when there is none.
std::wstring RunValue() {
    wchar_t value[4096] = {};
    // Counted in bytes, 8192 here, not in characters.
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Vantrel", RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

// Turns an exception into text so that the steps after a failed one still run and report.
template <typename Action>
std::string ErrorOf(Action action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// In the copy: each step's outcome, one line each, for the parent to check.
std::string ChildReport() {
    std::ostringstream report;
    const std::wstring self = ModulePath();
    // Keeps the final backslash, because the result is compared with ExecutableDirectory(), to
    // which file names are appended directly.
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\') + 1);
    report << "path " << (ExecutablePath() == Utf8(self) ? "whole" : "changed: " + ExecutablePath()) << "\n";
    report << "directory " << (ExecutableDirectory() == Utf8(folder) ? "whole" : "changed: " + ExecutableDirectory())
           << "\n";

    const std::string profiles = ExecutableDirectory() + "profiles.prof";
    report << "save " << ErrorOf([&] { SaveProfiles(profiles, {"game.exe@144"}); }) << "\n";
    std::vector<std::string> lines;
    // Since C++17 the operands of << are evaluated from left to right, so lines.size() is taken
    // after the load. The settings line below needs the same order to read after its write.
    report << "load " << ErrorOf([&] { LoadProfiles(profiles, lines); }) << " " << lines.size() << "\n";
    TIniFile settings(ExecutableDirectory() + "setup.cfg");
    report << "settings " << ErrorOf([&] { settings.WriteInteger("settings", "defaultHZ", 60); }) << " "
           << settings.ReadInteger("settings", "defaultHZ", 0) << "\n";
    // The files are where the wide name says, with the bytes as written.
    std::ifstream written(std::filesystem::path(folder + L"profiles.prof"), std::ios::binary);
    // The file's own CR LF is followed by the report's line feed, which is why the expected text
    // has "\r\n\n".
    report << "file " << std::string(std::istreambuf_iterator<char>(written), {}) << "\n";

    report << "tick " << ErrorOf([] { WriteStartWithDesktop(true); }) << "\n";
    report << "run value " << (RunValue() == L"\"" + self + L"\"" ? "whole" : "changed") << "\n";
    report << "ticked " << ReadStartWithDesktop() << "\n";
    // Unticking comes last, so the Run value is gone again when the copy ends; the 1 means that
    // RunValue() found nothing.
    report << "untick " << ErrorOf([] { WriteStartWithDesktop(false); }) << " " << RunValue().empty() << "\n";
    return report.str();
}

TEST(WidePath, AFolderOutsideTheAnsiCodePageKeepsItsName) {
    // Must stay ahead of everything else: without this return the copy would go on to make and
    // start a copy of its own.
    if (const wchar_t* result = _wgetenv(kChildResult)) {
        std::ofstream(std::filesystem::path(result), std::ios::binary) << ChildReport();
        return;
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"vantrel-wide-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    const std::wstring folder = root + L"ansi-\u041f\u0451\u0442\u0440\\";
    // Process ids come back under Wine: a folder an earlier run left goes first.
    std::error_code ignored;
    // An error is passed over here because a folder that is still there makes CreateDirectoryW
    // below fail.
    std::filesystem::remove_all(std::filesystem::path(root), ignored);
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring copy = folder + L"vantrel-test.exe";
    ASSERT_TRUE(CopyFileW(ModulePath().c_str(), copy.c_str(), TRUE));
    const std::wstring result = root + L"result.txt";

    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // Copying char by char is a right conversion only for ASCII, which the filter with its suite
    // and test names is.
    std::wstring command = L"\"" + copy + L"\" " + std::wstring(filter.begin(), filter.end());
    // The copy inherits this process's environment, so the variable is set just before the start
    // and removed straight after, ahead of the assertion that could leave the test.
    SetEnvironmentVariableW(kChildResult, result.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(kChildResult, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);

    std::ifstream read(std::filesystem::path(result), std::ios::binary);
    const std::string report(std::istreambuf_iterator<char>(read), {});
    EXPECT_EQ(report,
              "path whole\n"
              "directory whole\n"
              "save (no error)\n"
              "load (no error) 1\n"
              "settings (no error) 60\n"
              "file game.exe@144\r\n\n"
              "tick (no error)\n"
              "run value whole\n"
              "ticked 1\n"
              "untick (no error) 1\n");

    std::filesystem::remove_all(std::filesystem::path(root), ignored);
}

}  // namespace
