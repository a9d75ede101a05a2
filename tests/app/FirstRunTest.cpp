/*
 * Checks how the default rate gets into the settings file and is read back from it.
 * SetUpDefaultRate is given a file, a function that reads the display's rate and a log; it returns
 * a stored rate if there is a usable one, and otherwise stores the display's rate and logs that.
 * The tables compare the returned rate, the bytes of the file and the log lines together, so an
 * unwanted rewrite shows even when the rate is right. The last tests cover the second key, which
 * keeps a rate in thousandths of a hertz beside the whole one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/FirstRun.h"
#include "core/DisplayModes.h"
#include "core/Error.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"

namespace {

using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

// A missing key, 0 and "abc" all count as not set and are replaced, while "0x4B" is read as
// hexadecimal, 4 * 16 + 11 = 75, and stays as written. Section and key are found whatever their
// letter case. New lines take the line ends the file already uses, so a file with lone CRs gets a
// CR, and a new file gets CR LF.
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
        // The file must be in place before the settings object is used, so the object is made
        // after the bytes are written.
        TIniFile settingsFile(path);
        // Counts how often the display is asked. The function below raises it and then returns the
        // rate, through the comma operator.
        int asked = 0;

        EXPECT_EQ(SetUpDefaultRate(
                      settingsFile, [&] { return ++asked, WholeRate(c.currentRate); }, log),
                  WholeRate(c.expectedRate));
        EXPECT_EQ(ReadFileBytes(path), c.after);
        EXPECT_EQ(log.Log, c.expectedLog);
        // A row that expects a log line is a first run and must read the display once; a row
        // without one must not touch it.
        EXPECT_EQ(asked, c.expectedLog.empty() ? 0 : 1) << "the display is read on the first run only";
    }
}

TEST(DefaultRate, AFirstRunThatCannotWriteRaisesAndLogsNothing) {
    TempDir dir;
    // The folder "gone" is not created, so the file inside it cannot be written.
    const std::string path = (dir.Path() / "gone" / "setup.cfg").string();
    RecordingLog log;
    TIniFile settingsFile(path);

    try {
        SetUpDefaultRate(
            settingsFile, [] { return 60000; }, log);
        // Reached only if no error was raised; without it the test would pass when the failed
        // write went unnoticed.
        ADD_FAILURE() << "the refused write was not reported";
    } catch (const AppError& error) {
        // Searching backwards from position 0 can match only at the start, so this compares the
        // beginning of the message and leaves the reason that follows it open.
        EXPECT_EQ(std::string(error.what()).rfind("Unable to write to " + path + ". ", 0), 0u) << error.what();
    }
    // The log must not claim that a default was set when nothing could be stored.
    EXPECT_TRUE(log.Log.empty());
}

// The exact default rate: defaultHZ stays the whole number older versions read, defaultMilliHZ beside it holds
// the exact rate where the two differ, and counts only while defaultHZ is that rate rounded.
TEST(ExactRateSettings, TheDefaultRateKeepsItsExactRateBesideTheWholeOne) {
    // The exact key counts if it rounds to the whole one: 119880 rounds to 120 and is used, but
    // 59940 rounds to 60 and loses against a stored 144. The log shows at most two decimals, so
    // 23976 appears as 23.98Hz and 60004 as 60Hz, although 60004 is still stored exactly.
    const struct {
        const char* what;
        std::optional<std::string> before;  // no file when empty
        // What the display would report, used on a first run only. With 119880 stored the display
        // reports 60000, so a result taken from the wrong source would show.
        int32_t currentMilliHz;
        int32_t expectedMilliHz;
        std::string after;
        std::vector<std::string> expectedLog;
    } cases[] = {
        {"a first run at 59.94 Hz",
         std::nullopt,
         59940,
         59940,
         "[settings]\r\ndefaultHZ=60\r\ndefaultMilliHZ=59940\r\n",
         {"(1st run) - Setting default frequency to: 59.94Hz"}},
        {"a first run at 23.976 Hz",
         std::nullopt,
         23976,
         23976,
         "[settings]\r\ndefaultHZ=24\r\ndefaultMilliHZ=23976\r\n",
         {"(1st run) - Setting default frequency to: 23.98Hz"}},
        {"a first run at 60.00 Hz writes the whole key alone",
         std::nullopt,
         60000,
         60000,
         "[settings]\r\ndefaultHZ=60\r\n",
         {"(1st run) - Setting default frequency to: 60Hz"}},
        {"a first run at a rate a little off a whole one still keeps it exactly",
         std::nullopt,
         60004,
         60004,
         "[settings]\r\ndefaultHZ=60\r\ndefaultMilliHZ=60004\r\n",
         {"(1st run) - Setting default frequency to: 60Hz"}},
        {"both keys read back",
         "[settings]\r\ndefaultHZ=120\r\ndefaultMilliHZ=119880\r\n",
         60000,
         119880,
         "[settings]\r\ndefaultHZ=120\r\ndefaultMilliHZ=119880\r\n",
         {}},
        {"defaultHZ alone means the mode nearest to it",
         "[settings]\r\ndefaultHZ=60\r\n",
         59940,
         60000,
         "[settings]\r\ndefaultHZ=60\r\n",
         {}},
        {"a defaultHZ changed by hand wins over an exact rate it no longer rounds to",
         "[settings]\r\ndefaultHZ=144\r\ndefaultMilliHZ=59940\r\n",
         60000,
         144000,
         "[settings]\r\ndefaultHZ=144\r\ndefaultMilliHZ=59940\r\n",
         {}},
        {"an exact rate that is not a number is left out",
         "[settings]\r\ndefaultHZ=60\r\ndefaultMilliHZ=59.94\r\n",
         60000,
         60000,
         "[settings]\r\ndefaultHZ=60\r\ndefaultMilliHZ=59.94\r\n",
         {}},
        {"an exact rate without defaultHZ is a first run",
         "[settings]\r\ndefaultMilliHZ=59940\r\n",
         143980,
         143980,
         "[settings]\r\ndefaultMilliHZ=143980\r\ndefaultHZ=144\r\n",
         {"(1st run) - Setting default frequency to: 143.98Hz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        if (c.before) {
            WriteFileBytes(path, *c.before);
        }
        RecordingLog log;
        TIniFile settingsFile(path);
        EXPECT_EQ(SetUpDefaultRate(
                      settingsFile, [&] { return c.currentMilliHz; }, log),
                  c.expectedMilliHz);
        EXPECT_EQ(ReadFileBytes(path), c.after);
        EXPECT_EQ(log.Log, c.expectedLog);
    }
}

// A rate written over another never leaves an exact key that says something else.
TEST(ExactRateSettings, AWriteKeepsBothKeysInStep) {
    // A whole rate does not create the exact key, but must update one that exists. In the last row
    // an untouched 59940 would still round to the new 60 and be read back instead of 60000.
    const struct {
        const char* what;
        std::string before;
        int32_t milliHz;
        std::string after;
    } cases[] = {
        {"a whole rate over nothing", "[settings]\r\n", 75000, "[settings]\r\ndefaultHZ=75\r\n"},
        {"an exact rate over a whole one", "[settings]\r\ndefaultHZ=75\r\n", 143980,
         "[settings]\r\ndefaultHZ=144\r\ndefaultMilliHZ=143980\r\n"},
        {"a whole rate over an exact one", "[settings]\r\ndefaultHZ=60\r\ndefaultMilliHZ=59940\r\n", 60000,
         "[settings]\r\ndefaultHZ=60\r\ndefaultMilliHZ=60000\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        WriteFileBytes(path, c.before);
        TIniFile settingsFile(path);
        WriteRate(settingsFile, DefaultHzKey, DefaultMilliHzKey, c.milliHz);
        EXPECT_EQ(ReadFileBytes(path), c.after);
        // Reading the rate back through the same two keys shows that the reader accepts the pair
        // just written.
        EXPECT_EQ(ReadRate(settingsFile, DefaultHzKey, DefaultMilliHzKey), c.milliHz);
    }
}

}  // namespace
