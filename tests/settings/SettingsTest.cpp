/*
 * Checks where the settings file lies and how the chosen display goes from it into a ChosenDisplay
 * and back. The reading cases set a file's bytes beside the name, identity and log lines expected
 * of them; the writing cases hold the file before and after. Both use a real setup.cfg in a
 * temporary directory, so they test the settings functions together with TIniFile.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"

namespace {

using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

#if defined(__linux__)
TEST(SettingsFile, LivesBesideTheExecutable) {
    // The link leads to the running test program itself, so the expected path holds whatever
    // directory the tests are started from. It is a Linux path, hence the guard.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(SettingsFilePath(), (self.parent_path() / "setup.cfg").string());
}
#endif

// Both keys are read as they are within their bounds; beyond them a key is set aside with one line, and the
// file is never written.
TEST(DisplayIdentitySettings, TheChosenDisplayIsReadWithinItsBounds) {
    // Built from the limits themselves, so the cases stay on the edge when a limit changes: this
    // length is accepted, one byte more is not.
    const std::string longestName(MaxOutputNameLength, 'n');
    const std::string longestIdentity(MaxIdentityLength, 'i');
    const struct {
        const char* what;
        std::string file;
        std::string name;
        std::string identity;
        // The lines expected in order; an empty list means nothing may be logged. In the last case
        // the overlong name also sets aside a good identity, yet only the name gets a line.
        std::vector<std::string> log;
    } cases[] = {
        {"neither key: the primary", "[settings]\r\ndefaultHZ=60\r\n", "", "", {}},
        {"an older version's name alone", "[settings]\r\ndisplay=HDMI-1\r\n", "HDMI-1", "", {}},
        {"both",
         "[settings]\r\ndisplay=HDMI-1\r\ndisplayIdentity=DEL:A0B4:CN0ABC123\r\n",
         "HDMI-1",
         "DEL:A0B4:CN0ABC123",
         {}},
        {"both at their longest",
         "[settings]\r\ndisplay=" + longestName + "\r\ndisplayIdentity=" + longestIdentity,
         longestName,
         longestIdentity,
         {}},
        {"an identity one byte too long: by name",
         "[settings]\r\ndisplay=HDMI-1\r\ndisplayIdentity=" + longestIdentity + "i\r\n",
         "HDMI-1",
         "",
         {"The display identity in setup.cfg is longer than any monitor's (" + std::to_string(MaxIdentityLength + 1) +
          " bytes): choosing the display by its name"}},
        {"a name one byte too long: the primary, whatever the identity",
         "[settings]\r\ndisplay=" + longestName + "n\r\ndisplayIdentity=DEL:A0B4:CN0ABC123\r\n",
         "",
         "",
         {"The display name in setup.cfg is longer than any output's name (" + std::to_string(MaxOutputNameLength + 1) +
          " bytes): using the primary display"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFileBytes(dir.Path() / "setup.cfg", c.file);
        RecordingLog log;
        const ChosenDisplay chosen = ReadChosenDisplay(TIniFile(dir.File("setup.cfg")), log);
        EXPECT_EQ(chosen.Name, c.name);
        EXPECT_EQ(chosen.Identity, c.identity);
        EXPECT_EQ(log.Log, c.log);
        EXPECT_EQ(ReadFileBytes(dir.Path() / "setup.cfg"), c.file);
    }
}

// A choice writes both keys, but an empty identity is not added to a file that never had one (Primary, or a
// backend that tells no monitor, in an older version's file).
TEST(DisplayIdentitySettings, TheChosenDisplayIsWrittenAsBothKeys) {
    // TIniFile adds a new key after the section's last one, so the first case also pins the order
    // of the two writes: displayIdentity goes in below defaultHZ, then display below that. Where
    // both keys exist they change in place. Primary empties both, since an identity left behind
    // would still name the old monitor.
    const struct {
        const char* what;
        std::string before;
        ChosenDisplay chosen;
        std::string after;
    } cases[] = {
        {"a monitor",
         "[settings]\r\ndefaultHZ=60\r\n",
         {"HDMI-1", "DEL:A0B4:CN0ABC123"},
         "[settings]\r\ndefaultHZ=60\r\ndisplayIdentity=DEL:A0B4:CN0ABC123\r\ndisplay=HDMI-1\r\n"},
        {"another monitor over it",
         "[settings]\r\ndisplay=HDMI-1\r\ndisplayIdentity=DEL:A0B4:CN0ABC123\r\n",
         {"DP-1", "ACR:0601:77"},
         "[settings]\r\ndisplay=DP-1\r\ndisplayIdentity=ACR:0601:77\r\n"},
        {"Primary over a monitor",
         "[settings]\r\ndisplay=HDMI-1\r\ndisplayIdentity=DEL:A0B4:CN0ABC123\r\n",
         {"", ""},
         "[settings]\r\ndisplay=\r\ndisplayIdentity=\r\n"},
        {"a name alone in an older file",
         "[settings]\r\ndisplay=HDMI-1\r\n",
         {"DP-1", ""},
         "[settings]\r\ndisplay=DP-1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFileBytes(dir.Path() / "setup.cfg", c.before);
        TIniFile file(dir.File("setup.cfg"));
        WriteChosenDisplay(file, c.chosen);
        EXPECT_EQ(ReadFileBytes(dir.Path() / "setup.cfg"), c.after);
    }
}

}  // namespace
