// The RandR display backend against the private X server, with xrandr as the independent oracle.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "platform/os/ProcessTable.h"
#include "tests/support/RealProcess.h"
#include "tests/support/RecordingView.h"

namespace {

// One mode as xrandr lists it for the output.
struct OracleMode {
    int width = 0;
    int height = 0;
    double rate = 0.0;
    bool current = false;
};

// What xrandr reports about the output we drive (the primary one, else the first connected).
struct Oracle {
    std::string output;
    std::vector<OracleMode> modes;
    std::string timestamp;  // the output's configuration time; it moves whenever a mode is set

    const OracleMode* Current() const {
        for (const OracleMode& mode : modes) {
            if (mode.current) {
                return &mode;
            }
        }
        return nullptr;
    }
};

std::string Run(const std::string& command) {
    return vantrel_test::RunCommand(command).output;
}

// Parses `xrandr --current` for the outputs and their mode lines, such as
//    1600x900     119.95 + 144.01*   74.89    59.93
// and `xrandr --verbose` for the chosen output's timestamp.
Oracle AskXrandr() {
    std::vector<Oracle> outputs;
    std::string primary;
    std::istringstream lines(Run("xrandr --current 2>&1"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        if (line[0] != ' ') {
            if (line.find(" connected") != std::string::npos) {
                outputs.push_back({line.substr(0, line.find(' ')), {}, {}});
                if (line.find(" connected primary ") != std::string::npos) {
                    primary = outputs.back().output;
                }
            } else if (!outputs.empty() && !outputs.back().output.empty()) {
                outputs.push_back({});  // a disconnected output: its lines belong to nobody
            }
            continue;
        }
        if (outputs.empty() || outputs.back().output.empty()) {
            continue;
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        int width = 0;
        int height = 0;
        if (std::sscanf(name.c_str(), "%dx%d", &width, &height) != 2) {
            continue;
        }
        std::vector<OracleMode>& modes = outputs.back().modes;
        std::string word;
        while (words >> word) {
            const bool current = word.find('*') != std::string::npos;
            if (word.find_first_not_of("*+") == std::string::npos) {
                if (current && !modes.empty()) {
                    modes.back().current = true;  // the mark stands apart from its rate
                }
                continue;
            }
            modes.push_back({width, height, std::atof(word.c_str()), current});
        }
    }
    Oracle oracle;
    for (const Oracle& output : outputs) {
        if (!output.output.empty() && (output.output == primary || oracle.output.empty())) {
            oracle = output;
        }
    }

    std::istringstream verbose(Run("xrandr --verbose 2>&1"));
    bool inOutput = false;
    while (std::getline(verbose, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            inOutput = line.rfind(oracle.output + " ", 0) == 0;
        } else if (inOutput && line.find("Timestamp:") != std::string::npos) {
            oracle.timestamp = line.substr(line.find(':') + 1);
            break;
        }
    }
    return oracle;
}

std::string SetWithXrandr(const std::string& output, int width, int height, int rate) {
    return Run("xrandr --output " + output + " --mode " + std::to_string(width) + "x" + std::to_string(height) +
               " --rate " + std::to_string(rate) + " 2>&1");
}

class X11Display : public ::testing::Test {
protected:
    void SetUp() override {
        m_oracle = AskXrandr();
        ASSERT_FALSE(m_oracle.output.empty()) << "xrandr lists no connected output";
        ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 60), "");
        m_oracle = AskXrandr();
        ASSERT_NE(m_oracle.Current(), nullptr);
        m_device = OpenDisplayDevice();
        ASSERT_STREQ(m_device->BackendName(), "X11");
    }

    // The output we drive as the backend lists it.
    DisplayOutput Primary() {
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        EXPECT_FALSE(outputs.empty());
        return outputs.empty() ? DisplayOutput{} : outputs.front();
    }

    // Every test leaves the display at the start mode of the server.
    void TearDown() override { EXPECT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 60), ""); }

    Oracle m_oracle;
    std::unique_ptr<DisplayDevice> m_device;
};

TEST_F(X11Display, ModeListIsTheOutputsModesWithExactRates) {
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    const DisplayOutput& output = outputs.front();
    EXPECT_EQ(output.Name, m_oracle.output) << "the primary output comes first";
    EXPECT_FALSE(output.Id.empty());
    EXPECT_FALSE(output.CustomModes);

    std::multiset<std::vector<int>> expected;
    for (const OracleMode& mode : m_oracle.modes) {
        expected.insert({mode.width, mode.height, static_cast<int>(std::lround(mode.rate * 100))});
    }
    std::multiset<std::vector<int>> listed;
    std::set<std::string> ids;
    for (const DisplayMode& mode : output.Modes) {
        // xrandr prints the rate to two decimals; the backend has it to the millihertz.
        listed.insert({mode.Width, mode.Height, static_cast<int>(std::lround(mode.RefreshMilliHz / 10.0))});
        EXPECT_EQ(mode.BitsPerPel, 24) << "the server's depth";
        EXPECT_FALSE(mode.NativeId.empty());
        ids.insert(mode.NativeId);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(ids.size(), output.Modes.size()) << "each mode has its own id";
}

TEST_F(X11Display, RateListAtTheCurrentSizeIsWhatXrandrShowsThere) {
    const OracleMode* current = m_oracle.Current();
    std::set<std::string> rates;  // std::string order is the byte order, the same as ASCII case-free order for digits
    for (const OracleMode& mode : m_oracle.modes) {
        if (mode.width == current->width && mode.height == current->height) {
            rates.insert(std::to_string(std::lround(mode.rate)));
        }
    }
    std::string expected;
    for (const std::string& rate : rates) {
        expected += (expected.empty() ? "" : "\r\n") + rate;
    }
    EXPECT_EQ(GetAvailableFrequencies(*m_device), expected);
    EXPECT_EQ(expected, "120\r\n144\r\n60\r\n75") << "the fixture's rates at 1600x900";
}

TEST_F(X11Display, CurrentModeIsReadBack) {
    for (int rate : {75, 120, 144, 60}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, rate), "");
        const DisplayMode mode = Primary().Current;
        EXPECT_EQ(mode.Width, 1600);
        EXPECT_EQ(mode.Height, 900);
        EXPECT_EQ(RoundedHz(mode.RefreshMilliHz), rate);
        EXPECT_NEAR(mode.RefreshMilliHz / 1000.0, AskXrandr().Current()->rate, 0.006);
        EXPECT_EQ(GetCurrentFrequency(*m_device), rate);
    }
    ASSERT_EQ(SetWithXrandr(m_oracle.output, 1280, 1024, 100), "");
    const DisplayMode other = Primary().Current;
    EXPECT_EQ(other.Width, 1280);
    EXPECT_EQ(other.Height, 1024);
    EXPECT_EQ(RoundedHz(other.RefreshMilliHz), 100);
}

TEST_F(X11Display, ChangeTo144IsWhatXrandrThenShows) {
    ASSERT_EQ(SetDisplayFrequency(*m_device, 144), DisplayChangeResult::Successful);
    const Oracle after = AskXrandr();
    ASSERT_NE(after.Current(), nullptr);
    EXPECT_EQ(after.Current()->width, 1600);
    EXPECT_EQ(after.Current()->height, 900);
    EXPECT_EQ(std::lround(after.Current()->rate), 144);
    EXPECT_NE(after.timestamp, m_oracle.timestamp);

    // Back through the program's own path: the rate of the default profile.
    EXPECT_EQ(SetDisplayFrequency(*m_device, 60), DisplayChangeResult::Successful);
    EXPECT_EQ(std::lround(AskXrandr().Current()->rate), 60);
}

TEST_F(X11Display, ChangeModeSetsTheGivenMode) {
    const DisplayOutput output = Primary();
    const DisplayMode* target = nullptr;
    for (const DisplayMode& mode : output.Modes) {
        if (mode.Width == 1600 && mode.Height == 900 && RoundedHz(mode.RefreshMilliHz) == 75) {
            target = &mode;
        }
    }
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(m_device->ChangeMode(output, *target), DisplayChangeResult::Successful);
    const Oracle after = AskXrandr();
    ASSERT_NE(after.Current(), nullptr);
    EXPECT_EQ(after.Current()->width, 1600);
    EXPECT_EQ(after.Current()->height, 900);
    EXPECT_NEAR(after.Current()->rate, target->RefreshMilliHz / 1000.0, 0.006);
    EXPECT_EQ(Primary().Current.NativeId, target->NativeId);
}

TEST_F(X11Display, TheRateInForceSucceedsAndChangesNothing) {
    ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 120), "");
    const Oracle before = AskXrandr();
    EXPECT_EQ(SetDisplayFrequency(*m_device, 120), DisplayChangeResult::Successful);
    const Oracle after = AskXrandr();
    EXPECT_EQ(after.timestamp, before.timestamp) << "no mode was set";
    EXPECT_EQ(std::lround(after.Current()->rate), 120);
}

TEST_F(X11Display, ARateNotOfferedAtTheCurrentSizeIsABadModeAndChangesNothing) {
    struct Case {
        const char* what;
        int32_t hz;
    };
    const Case cases[] = {
        {"offered only at 1280x1024", 100},
        {"offered at no size", 50},
        {"near an offered rate but not it", 59},
        {"zero", 0},
        {"negative", -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SetDisplayFrequency(*m_device, c.hz), DisplayChangeResult::BadMode);
        const Oracle after = AskXrandr();
        ASSERT_NE(after.Current(), nullptr);
        EXPECT_EQ(after.Current()->width, 1600);
        EXPECT_EQ(after.Current()->height, 900);
        EXPECT_EQ(std::lround(after.Current()->rate), 60);
        EXPECT_EQ(after.timestamp, m_oracle.timestamp) << "no mode was set";
    }
}

TEST_F(X11Display, ChangeModeRefusesWhatTheOutputDoesNotOffer) {
    const DisplayOutput output = Primary();
    ASSERT_FALSE(output.Modes.empty());
    DisplayMode custom = output.Modes.front();
    custom.NativeId.clear();
    DisplayMode unknown = output.Modes.front();
    unknown.NativeId = "4000000000";
    DisplayMode garbage = output.Modes.front();
    garbage.NativeId = "12x";
    DisplayOutput gone = output;
    gone.Id = "4000000001";
    const struct {
        const char* what;
        const DisplayOutput& output;
        const DisplayMode& mode;
        DisplayChangeResult result;
    } cases[] = {
        {"a custom mode", output, custom, DisplayChangeResult::BadMode},
        {"a mode id the server does not know", output, unknown, DisplayChangeResult::BadMode},
        {"a mode id that is not one", output, garbage, DisplayChangeResult::BadMode},
        {"an output the server does not know", gone, output.Modes.front(), DisplayChangeResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_device->ChangeMode(c.output, c.mode), c.result);
        EXPECT_EQ(AskXrandr().timestamp, m_oracle.timestamp) << "no mode was set";
    }
}

// Each call opens its own connection: a backend chosen while the server answered fails harmlessly once it no
// longer does, and answers again when it is back.
TEST_F(X11Display, ABackendWhoseServerIsGoneFailsAndKeepsRunning) {
    const DisplayOutput output = Primary();
    ASSERT_FALSE(output.Modes.empty());
    const std::string display = std::getenv("DISPLAY");
    int n = 977;
    struct stat st {};
    while (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) {
        ++n;
    }
    setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
    EXPECT_TRUE(m_device->Outputs().empty());
    EXPECT_EQ(m_device->ChangeMode(output, output.Modes.front()), DisplayChangeResult::Failed);
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "");
    EXPECT_EQ(SetDisplayFrequency(*m_device, 144), DisplayChangeResult::Failed);
    EXPECT_EQ(OpenX11DisplayDevice(), nullptr);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "120\r\n144\r\n60\r\n75");
}

// The watcher on the real server: the return to the default rate fails while the output is switched off, is
// tried again quietly, and puts the default in force once the output is back at the profile's rate.
TEST_F(X11Display, AReturnThatFailsWhileTheOutputIsOffIsTriedAgainUntilItIsBack) {
    const auto processes = OpenProcessTable();
    RecordingView view;
    Watcher watcher(*m_device, *processes, view);
    watcher.DefaultHz = 60;
    Watcher::Clock::time_point now{std::chrono::hours(1)};
    watcher.Now = [&now] { return now; };
    const std::vector<std::string> lines = {"vantrel-retry.exe@144"};

    vantrel_test::RealProcess game = vantrel_test::RealProcess::CopyOf("/bin/sleep", "vantrel-retry.exe");
    watcher.Tick(lines);
    ASSERT_EQ(view.Log, std::vector<std::string>{"Frequency was set to: 144Hz"});
    ASSERT_NEAR(AskXrandr().Current()->rate, 144, 0.5);

    ASSERT_EQ(vantrel_test::RunCommand("xrandr --output " + m_oracle.output + " --off 2>&1").output, "");
    game.Stop();
    watcher.Tick(lines);
    ASSERT_EQ(view.Log.size(), 4u);
    EXPECT_EQ(view.Log[3], "VGA driver failed to set 60Hz mode !");
    EXPECT_TRUE(watcher.ReturnPending());

    for (int i = 0; i < 3; ++i) {
        now += Watcher::ReturnRetryInterval;
        watcher.Tick(lines);
    }
    EXPECT_EQ(view.Log.size(), 4u) << "the failed tries are not logged again";
    EXPECT_EQ(AskXrandr().Current(), nullptr) << "the output stays off";

    ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 144), "");
    watcher.Tick(lines);
    EXPECT_NEAR(AskXrandr().Current()->rate, 144, 0.5) << "no try within the interval";
    now += Watcher::ReturnRetryInterval;
    watcher.Tick(lines);
    const Oracle after = AskXrandr();
    ASSERT_NE(after.Current(), nullptr);
    EXPECT_NEAR(after.Current()->rate, 60, 0.5);
    EXPECT_EQ(view.Log.back(), "Frequency was set to: 60Hz");
    EXPECT_FALSE(watcher.ReturnPending());
}

}  // namespace
