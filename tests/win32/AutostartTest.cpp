// Starting with the desktop session on Windows: the Run value written for this program, read back with the
// system's own reg.exe, and removed again.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/AutostartEntry.h"
#include "core/StartWithDesktop.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"

namespace {

const char kQuery[] = "reg query \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\" /v Vantrel";

// Runs `command` through the command interpreter; returns its exit status and leaves its output in `output`.
int RunCapturing(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = _popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    return _pclose(pipe);
}

TEST(Autostart, RunValueIsTheQuotedPathReadBackByReg) {
    EXPECT_EQ(AutostartLocation(), "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vantrel");
    EXPECT_EQ(AutostartRunValue("C:\\Program Files\\Vantrel\\vantrel.exe"),
              "\"C:\\Program Files\\Vantrel\\vantrel.exe\"");

    WriteStartWithDesktop(false);
    EXPECT_FALSE(ReadStartWithDesktop());
    std::string output;
    EXPECT_NE(RunCapturing(kQuery, output), 0) << output;

    WriteStartWithDesktop(true);
    EXPECT_TRUE(ReadStartWithDesktop());
    ASSERT_EQ(RunCapturing(kQuery, output), 0) << output;
    const std::string expected = "REG_SZ    \"" + ExecutablePath() + "\"";
    EXPECT_NE(output.find("Vantrel"), std::string::npos) << output;
    EXPECT_NE(output.find(expected), std::string::npos) << "wanted " << expected << " in:\n" << output;

    // A value naming another copy of the program does not count as ticked.
    ASSERT_EQ(RunCapturing(std::string("reg add \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\" /v Vantrel "
                                       "/t REG_SZ /f /d \"\\\"C:\\elsewhere\\vantrel.exe\\\"\""),
                           output),
              0)
        << output;
    EXPECT_FALSE(ReadStartWithDesktop());

    WriteStartWithDesktop(false);
    EXPECT_FALSE(ReadStartWithDesktop());
    EXPECT_NE(RunCapturing(kQuery, output), 0) << output;
    WriteStartWithDesktop(false);  // no value: nothing to remove, no error
}

}  // namespace
