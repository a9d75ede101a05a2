#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/FirstRun.h"
#include "core/Error.h"
#include "settings/IniFile.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"

namespace {

using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

TEST(DefaultRate, SetUpStoresTheCurrentRateOnlyOnTheFirstRun) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // no file when empty
        int32_t currentRate;
        int32_t expectedRate;
        std::string after;  // the whole file
        std::vector<std::string> expectedLog;
    };
    const std::vector<std::string> firstRunAt60 = {"(1st run) - Setting default frequency to: 60Hz"};
    const Case cases[] = {
        {"no file", std::nullopt, 60, 60, "[settings]\r\ndefaultHZ=60\r\n", firstRunAt60},
        {"no key", "[settings]\r\ntray=0\r\n", 60, 60, "[settings]\r\ntray=0\r\ndefaultHZ=60\r\n", firstRunAt60},
        {"0 is not set yet", "[settings]\r\ndefaultHZ=0\r\n", 60, 60, "[settings]\r\ndefaultHZ=60\r\n", firstRunAt60},
        {"abc is overwritten", "[settings]\r\ndefaultHZ=abc\r\n", 60, 60, "[settings]\r\ndefaultHZ=60\r\n",
         firstRunAt60},
        {"0x4B is no first run", "[settings]\r\ndefaultHZ=0x4B\r\n", 60, 75, "[settings]\r\ndefaultHZ=0x4B\r\n", {}},
        {"a stored rate stays", "[Settings]\r\nDefaultHz = 144\r\n", 60, 144, "[Settings]\r\nDefaultHz = 144\r\n", {}},
        {"lone CR line ends: a stored rate, no second key",
         "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r",
         60,
         75,
         "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r",
         {}},
        {"lone CR line ends: the first run writes a CR line", "[settings]\rtray=0\r", 60, 60,
         "[settings]\rtray=0\rdefaultHZ=60\r", firstRunAt60},
        {"another current rate",
         std::nullopt,
         165,
         165,
         "[settings]\r\ndefaultHZ=165\r\n",
         {"(1st run) - Setting default frequency to: 165Hz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        if (c.before) {
            WriteFileBytes(path, *c.before);
        }
        RecordingLog log;
        TIniFile settingsFile(path);
        int asked = 0;

        EXPECT_EQ(SetUpDefaultRate(
                      settingsFile, [&] { return ++asked, c.currentRate; }, log),
                  c.expectedRate);
        EXPECT_EQ(ReadFileBytes(path), c.after);
        EXPECT_EQ(log.Log, c.expectedLog);
        EXPECT_EQ(asked, c.expectedLog.empty() ? 0 : 1) << "the display is read on the first run only";
    }
}

TEST(DefaultRate, AFirstRunThatCannotWriteRaisesAndLogsNothing) {
    TempDir dir;
    const std::string path = (dir.Path() / "gone" / "setup.cfg").string();
    RecordingLog log;
    TIniFile settingsFile(path);

    try {
        SetUpDefaultRate(
            settingsFile, [] { return 60; }, log);
        ADD_FAILURE() << "the refused write was not reported";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Unable to write to " + path + ". ", 0), 0u) << error.what();
    }
    EXPECT_TRUE(log.Log.empty());
}

}  // namespace
