// The Win32 backend under Wine against the private X server (scripts/xserver: one output, DUMMY0, with 1600x900 at
// 60, 75, 120 and 144 Hz and 1280x1024 at 100 Hz among others). Wine's display driver offers the X server's RandR
// modes through the display-settings API, and the mode in force through the display-configuration API, both in
// whole hertz (59.93 Hz is 60/1 there), so xrandr on the same X server is the oracle, as for the X11 backend: the
// display contract, then what only the Windows API has. Wine's SetDisplayConfig applies nothing, so every change
// here goes through the settings API; the contract fails when the backend takes that call at its word.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/platform/DisplayContract.h"
#include "tests/platform/XrandrOracle.h"
#include "tests/support/ChosenRates.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/SkipOrFail.h"

namespace {

// One argument of a command line as the system's parser (and Wine's, for a Unix program) splits it again:
// quoted, with the backslashes before a quote doubled.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Runs a program of the host (a Unix program, outside Wine's Windows side) and returns what it printed, standard
// error included; "" with a failure recorded when it gives no answer.
// NOTE: Wine starts a Unix program through CreateProcess, but gives neither a handle to wait on nor a pipe that
// sees the program's output. So a shell writes the output to a file of this process's own in the working
// directory (the build tree) and renames it once the program has ended; the test waits for that rename.
std::string RunOnHost(const std::vector<std::string>& command) {
    static int runs = 0;
    const std::string file = "host-output-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs);
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "out=$1; shift; \"$@\" >\"$out.part\" 2>&1; mv \"$out.part\" \"$out\"", "sh", file};
    argv.insert(argv.end(), command.begin(), command.end());
    std::string line;
    for (const std::string& argument : argv) {
        line += (line.empty() ? "" : " ") + QuoteArgument(argument);
    }
    HANDLE change = FindFirstChangeNotificationA(".", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA("Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "the host's /bin/sh did not start (error " << GetLastError() << ")";
        if (change != INVALID_HANDLE_VALUE) {
            FindCloseChangeNotification(change);
        }
        return "";
    }
    if (process.hProcess != nullptr) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // A bound only a fault reaches: xrandr answers at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no answer from the host's " << command.front();
            break;
        }
        // The directory's change is the event; the short bound only covers a change that came before the wait.
        if (change != INVALID_HANDLE_VALUE) {
            WaitForSingleObject(change, 100);
            FindNextChangeNotification(change);
        } else {
            Sleep(10);
        }
    }
    if (change != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(change);
    }
    std::string output;
    {
        std::ifstream in(file, std::ios::binary);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    DeleteFileA(file.c_str());
    return output;
}

std::vector<vantrel_test::XrandrOutput> AskXrandr() {
    return vantrel_test::ParseXrandrOutputs(RunOnHost({"xrandr", "--current"}));
}

std::string SetWithXrandr(const std::string& output, int width, int height, int rate) {
    return RunOnHost({"xrandr", "--output", output, "--mode", std::to_string(width) + "x" + std::to_string(height),
                      "--rate", std::to_string(rate)});
}

// The depths at which Wine's display driver offers each of the X server's modes, deepest first.
constexpr int kWineDepths[] = {32, 16, 8};

// The Win32 backend's side of the contract suites.
class Win32Backend {
public:
    static constexpr const char* kName = "Win32";
    static constexpr int32_t kRateTolerance = 500;  // Wine gives whole hertz through both APIs
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() {
        m_primary = vantrel_test::ChooseXrandrOutput(AskXrandr()).output;
        if (m_primary.empty()) {
            VANTREL_SKIP_OR_FAIL("xrandr lists no connected output on the X server under Wine");
        }
        ASSERT_EQ(SetWithXrandr(m_primary, 1600, 900, 60), "");
    }
    void TearDown() { EXPECT_EQ(SetWithXrandr(m_primary, 1600, 900, 60), ""); }
    std::unique_ptr<DisplayDevice> Open() { return OpenWin32DisplayDevice(); }

    // Every output in force, the primary first, by the device names Wine gives them in that order; each X mode
    // once per depth Wine offers it at.
    std::vector<vantrel_test::OracleOutput> Ask() {
        std::vector<vantrel_test::XrandrOutput> lit;
        for (const vantrel_test::XrandrOutput& output : AskXrandr()) {
            if (output.Current() != nullptr) {
                lit.insert(output.primary ? lit.begin() : lit.end(), output);
            }
        }
        std::vector<vantrel_test::OracleOutput> outputs;
        for (const vantrel_test::XrandrOutput& output : lit) {
            const std::string name = "\\\\.\\DISPLAY" + std::to_string(outputs.size() + 1);
            vantrel_test::OracleOutput shown =
                vantrel_test::AsOracleOutput(output, name, output.output + " " + output.place);
            std::vector<vantrel_test::OracleMode> modes;
            for (const vantrel_test::OracleMode& mode : shown.modes) {
                modes.insert(modes.end(), std::size(kWineDepths), mode);
            }
            shown.modes = modes;
            outputs.push_back(shown);
        }
        return outputs;
    }
    std::string Stamp() { return vantrel_test::XrandrTimestamp(RunOnHost({"xrandr", "--verbose"}), m_primary); }
    std::string Key(const DisplayOutput& output) const { return output.Name; }

    // A rate the output does not offer at its size, under an enumeration number past the end of its list.
    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 50000;
        mode.NativeId = std::to_string(output.Modes.size() + 1000);
        return mode;
    }

    // NOTE: the case of a display that goes away cannot apply here. The display-settings API belongs to the
    // desktop the program runs in, and Wine's desktop ends the process together with its X server: no display of
    // this kind goes away, or comes back, under a running program.
    static constexpr const char* kDisplayStays =
        "a Windows desktop does not go away under a running program (under Wine the process ends with its X server)";

private:
    std::string m_primary;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, DisplayContract, Win32Backend);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, DisplayChangeContract, Win32Backend);
}  // namespace vantrel_test

namespace {

class Win32Display : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_backend.SetUp());
        if (IsSkipped()) {
            return;
        }
        m_device = OpenDisplayDevice();
        ASSERT_STREQ(m_device->BackendName(), "Win32");
    }
    void TearDown() override {
        if (m_device != nullptr) {
            m_backend.TearDown();
        }
    }

    // The output we drive as the backend lists it.
    DisplayOutput Primary() {
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        EXPECT_FALSE(outputs.empty());
        return outputs.empty() ? DisplayOutput{} : outputs.front();
    }

    Win32Backend m_backend;
    std::unique_ptr<DisplayDevice> m_device;
};

// The API's own numbers and depths: each mode is the enumeration number it was read under, at a depth Wine
// offers, and the mode in force is found among them.
TEST_F(Win32Display, EachModeIsItsEnumerationNumberAndTheCurrentOneIsAmongThem) {
    const DisplayOutput output = Primary();
    EXPECT_EQ(output.Id, "primary");
    EXPECT_EQ(output.Name, "\\\\.\\DISPLAY1");
    EXPECT_FALSE(output.CustomModes);
    ASSERT_FALSE(output.Modes.empty());
    for (size_t i = 0; i < output.Modes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(output.Modes[i].NativeId, std::to_string(i));
        EXPECT_EQ(std::set<int>(std::begin(kWineDepths), std::end(kWineDepths)).count(output.Modes[i].BitsPerPel), 1u);
    }
    ASSERT_FALSE(output.Current.NativeId.empty());
    const DisplayMode& listed = output.Modes.at(std::stoul(output.Current.NativeId));
    EXPECT_EQ(listed.Width, output.Current.Width);
    EXPECT_EQ(listed.Height, output.Current.Height);
    EXPECT_EQ(listed.RefreshMilliHz, output.Current.RefreshMilliHz);
    EXPECT_EQ(listed.BitsPerPel, output.Current.BitsPerPel);
}

// A listed number whose mode is not the one asked for (the list changed since it was read, or the caller mixed
// them up) is a mode the output does not offer, and nothing is set.
TEST_F(Win32Display, AModeThatIsNotTheOneListedUnderItsNumberIsABadMode) {
    const DisplayOutput output = Primary();
    ASSERT_FALSE(output.Modes.empty());
    const std::string stamp = m_backend.Stamp();
    DisplayMode otherSize = output.Modes.front();
    otherSize.Width += 8;
    DisplayMode otherRate = output.Modes.front();
    otherRate.RefreshMilliHz += 7000;
    DisplayMode notANumber = output.Modes.front();
    notANumber.NativeId = "12x";
    DisplayMode negative = output.Modes.front();
    negative.NativeId = "-1";
    const struct {
        const char* what;
        DisplayMode mode;
    } cases[] = {
        {"another size under the number", otherSize},
        {"another rate under the number", otherRate},
        {"no number", notANumber},
        {"a negative number", negative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_device->ChangeMode(output, c.mode), DisplayChangeResult::BadMode);
        EXPECT_EQ(m_backend.Stamp(), stamp) << "no mode was set";
    }
}

// A listed mode asked for with the exact rate the display runs it at (xrandr's, to the hundredth of a hertz), as
// a caller returning to a mode it read with its exact rate does: each is put in force at the whole rate the list
// holds under its number, whether the exact one rounds up or down to it.
TEST_F(Win32Display, AListedModeAskedForWithItsExactRateIsPutInForce) {
    const DisplayOutput output = Primary();
    const vantrel_test::XrandrOutput shown = vantrel_test::ChooseXrandrOutput(AskXrandr());
    ASSERT_NE(shown.Current(), nullptr);
    std::set<bool> below;
    for (const vantrel_test::XrandrMode& exact : shown.modes) {
        if (exact.width != output.Current.Width || exact.height != output.Current.Height) {
            continue;
        }
        const int32_t milliHz = static_cast<int32_t>(std::lround(exact.rate * 1000));
        SCOPED_TRACE(milliHz);
        DisplayMode mode;
        for (const DisplayMode& listed : output.Modes) {
            if (listed.Width == exact.width && listed.Height == exact.height &&
                listed.BitsPerPel == output.Current.BitsPerPel &&
                RoundedHz(listed.RefreshMilliHz) == std::lround(exact.rate)) {
                mode = listed;
            }
        }
        ASSERT_FALSE(mode.NativeId.empty()) << "the list holds the mode at its whole rate";
        mode.RefreshMilliHz = milliHz;
        EXPECT_EQ(m_device->ChangeMode(output, mode), DisplayChangeResult::Successful);
        const vantrel_test::XrandrOutput after = vantrel_test::ChooseXrandrOutput(AskXrandr(), shown.output);
        ASSERT_NE(after.Current(), nullptr);
        EXPECT_EQ(std::lround(after.Current()->rate * 1000), milliHz);
        below.insert(exact.rate < static_cast<double>(std::lround(exact.rate)));
    }
    EXPECT_EQ(below, (std::set<bool>{false, true})) << "exact rates below and above their whole ones (59.93, 144.01)";
}

TEST_F(Win32Display, ARateOfferedOnlyAtAnotherSizeIsABadMode) {
    const std::string stamp = m_backend.Stamp();
    for (const int32_t hz : {100, 59}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::BadMode);
        EXPECT_EQ(GetCurrentFrequency(*m_device), 60);
        EXPECT_EQ(m_backend.Stamp(), stamp) << "no mode was set";
    }
}

// NOTE: a running Wine process does not reliably see an output come or go (the 32-bit Wine lists a new output
// without its modes), so each case with a second output sets the X server's outputs first and then runs in a
// process of its own, which sees them as a program started then does.
constexpr char kCaseProcessVariable[] = "VANTREL_WIN32_DISPLAY_CASE";

bool InCaseProcess() {
    return GetEnvironmentVariableA(kCaseProcessVariable, nullptr, 0) > 0;
}

// The step of the case a case process was started for ("1" unless the case has several).
std::string CaseStep() {
    char step[32] = {};
    const DWORD length = GetEnvironmentVariableA(kCaseProcessVariable, step, sizeof step);
    return length > 0 && length < sizeof step ? std::string(step, length) : std::string();
}

// Runs the current test again in a new process of this program, for the case's step `step`, which prints its
// results beside ours; records a failure when that run fails.
void RunInCaseProcess(const std::string& step = "1") {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    std::string line = QuoteArgument(path) + " " +
                       QuoteArgument(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::fflush(stdout);
    SetEnvironmentVariableA(kCaseProcessVariable, step.c_str());
    const BOOL started =
        CreateProcessA(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(kCaseProcessVariable, nullptr);
    ASSERT_TRUE(started) << "the case's own process did not start (error " << GetLastError() << ")";
    // A bound only a fault reaches.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0) << "the case's own process does not end";
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(code, 0u) << "the case failed in its own process (its output is above)";
}

// A second output lit right of the primary: the dummy driver's next output, given the 1280x1024 modes and set to
// 100 Hz there, while the primary stays at 1600x900 and 60 Hz. Wine lists it as \\.\DISPLAY2. The fixture sets
// up and puts back the X server's outputs; each case's checks run in the case's own process.
class Win32TwoOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (InCaseProcess()) {
            m_primary = vantrel_test::ChooseXrandrOutput(AskXrandr()).output;
            m_device = OpenDisplayDevice();
            ASSERT_STREQ(m_device->BackendName(), "Win32");
            return;
        }
        ASSERT_NO_FATAL_FAILURE(m_backend.SetUp());
        if (IsSkipped()) {
            return;
        }
        m_lit = true;
        m_primary = vantrel_test::ChooseXrandrOutput(AskXrandr()).output;
        ASSERT_NE(m_primary, kSecond);
        RunOnHost({"xrandr", "--addmode", kSecond, "1280x1024"});
        ASSERT_EQ(
            RunOnHost({"xrandr", "--output", kSecond, "--mode", "1280x1024", "--rate", "100", "--right-of", m_primary}),
            "");
        // A full query makes the server look at the outputs again and report the second one connected.
        RunOnHost({"xrandr"});
        ASSERT_EQ(RateOf(kSecond), 100);
    }

    void TearDown() override {
        if (!m_lit) {
            return;
        }
        RunOnHost({"xrandr", "--output", kSecond, "--off"});
        RunOnHost({"xrandr", "--delmode", kSecond, "1280x1024"});
        m_backend.TearDown();
        RunOnHost({"xrandr", "--fb", "1600x900"});
    }

    // Runs `checks` in the case's own process (in the first process, starts that one).
    template <typename Checks>
    void InOwnProcess(Checks checks) {
        if (InCaseProcess()) {
            checks();
        } else {
            RunInCaseProcess();
        }
    }

    // The rate xrandr shows in force on `output`, rounded; 0 when none is.
    static long RateOf(const std::string& output) {
        const vantrel_test::XrandrOutput shown = vantrel_test::ChooseXrandrOutput(AskXrandr(), output);
        return shown.Current() == nullptr ? 0 : std::lround(shown.Current()->rate);
    }

    // xrandr's rates at the output's current size, as the rate list shows them.
    static std::set<std::string> RatesOf(const std::string& output) {
        return vantrel_test::RatesAtCurrentSize(vantrel_test::ChooseXrandrOutput(AskXrandr(), output));
    }

    static constexpr char kSecond[] = "DUMMY1";
    Win32Backend m_backend;
    std::unique_ptr<DisplayDevice> m_device;
    std::string m_primary;
    bool m_lit = false;
};

TEST_F(Win32TwoOutputs, BothOutputsAreListedAndOnlyTheChosenOneChanges) {
    InOwnProcess([&] {
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        ASSERT_EQ(outputs.size(), 2u);
        const struct {
            const char* name;
            int32_t width;
            int32_t height;
            int32_t hz;
        } listed[] = {{"\\\\.\\DISPLAY1", 1600, 900, 60}, {"\\\\.\\DISPLAY2", 1280, 1024, 100}};
        for (size_t i = 0; i < outputs.size(); ++i) {
            SCOPED_TRACE(listed[i].name);
            EXPECT_EQ(outputs[i].Name, listed[i].name) << "the primary first";
            EXPECT_EQ(outputs[i].Current.Width, listed[i].width);
            EXPECT_EQ(outputs[i].Current.Height, listed[i].height);
            EXPECT_EQ(RoundedHz(outputs[i].Current.RefreshMilliHz), listed[i].hz);
        }

        const struct {
            const char* what;
            std::string chosen;
            int32_t asked;
            long primaryAfter;
            long secondAfter;
        } cases[] = {
            {"the chosen second output alone", "\\\\.\\DISPLAY2", 75, 60, 75},
            {"no choice: the primary alone", "", 144, 144, 75},
            {"the name in other letter case", "\\\\.\\display2", 100, 144, 100},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            RecordingLog log;
            RateController rate(*m_device, log);
            rate.SetChosenOutput(c.chosen);
            const std::vector<std::string> rates = SplitRateList(RatesOn(rate));
            EXPECT_EQ(std::set<std::string>(rates.begin(), rates.end()),
                      RatesOf(c.chosen.empty() ? m_primary : kSecond));
            EXPECT_EQ(rate.PickedByHand(WholeRate(c.asked)), DisplayChangeResult::Successful);
            EXPECT_EQ(RateOf(m_primary), c.primaryAfter);
            EXPECT_EQ(RateOf(kSecond), c.secondAfter);
            EXPECT_EQ(CurrentOn(rate), c.asked);
            EXPECT_EQ(log.Log, std::vector<std::string>{"Frequency was set to: " + std::to_string(c.asked) + "Hz"});
        }
    });
}

// The chosen output switched off: the primary serves, and the absence is said once.
TEST_F(Win32TwoOutputs, AChosenOutputSwitchedOffGivesThePrimaryAndIsSaidOnce) {
    if (!InCaseProcess()) {
        ASSERT_EQ(RunOnHost({"xrandr", "--output", kSecond, "--off"}), "");
    }
    InOwnProcess([&] {
        RecordingLog log;
        RateController rate(*m_device, log);
        rate.SetChosenOutput("\\\\.\\DISPLAY2");
        const std::vector<std::string> rates = SplitRateList(RatesOn(rate));
        EXPECT_EQ(std::set<std::string>(rates.begin(), rates.end()), RatesOf(m_primary));
        EXPECT_EQ(rate.PickedByHand(WholeRate(75)), DisplayChangeResult::Successful);
        EXPECT_EQ(RateOf(m_primary), 75);
        EXPECT_EQ(log.Log, (std::vector<std::string>{"Display \\\\.\\DISPLAY2 not found, using the primary display",
                                                     "Frequency was set to: 75Hz"}));
    });
}

// An EDID block of the maker "VTL" (bytes 5A 8C) with the product code `product` and the header's serial
// `number`, and a serial-number descriptor of `serial` where it is not empty.
std::vector<uint8_t> TestEdid(uint16_t product, uint32_t number, const std::string& serial) {
    std::vector<uint8_t> edid(128, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[8] = 0x5A;
    edid[9] = 0x8C;
    edid[10] = static_cast<uint8_t>(product & 0xFF);
    edid[11] = static_cast<uint8_t>(product >> 8);
    for (int i = 0; i < 4; ++i) {
        edid[12 + i] = static_cast<uint8_t>(number >> (8 * i));
    }
    edid[18] = 1;  // EDID 1.3
    edid[19] = 3;
    if (!serial.empty()) {
        edid[90 + 3] = 0xFF;
        const std::string text = serial + "\n";
        std::copy(text.begin(), text.end(), edid.begin() + 90 + 5);
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < 127; ++i) {
        sum = static_cast<uint8_t>(sum + edid[i]);
    }
    edid[127] = static_cast<uint8_t>(256 - sum);
    return edid;
}

// Puts `edid` on the X server's output `output` as its EDID property, or takes the property away when it is empty
// (through the host's set-edid, as a monitor's driver sets it); "" when that went well, else what it printed.
std::string SetEdidOnHost(const std::string& output, const std::vector<uint8_t>& edid) {
    if (edid.empty()) {
        return RunOnHost({"python3", VANTREL_SET_EDID, output});
    }
    const std::string file = "edid-" + std::to_string(GetCurrentProcessId()) + "-" + output;
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
    }
    const std::string printed = RunOnHost({"python3", VANTREL_SET_EDID, output, file});
    DeleteFileA(file.c_str());
    return printed;
}

using DisplayIdentityWin32Test = Win32TwoOutputs;

// Wine copies each X output's EDID into the monitor device's registry key, where Windows keeps a monitor's EDID,
// so each output's identity is its EDID's: two EDIDs give two identities, and these follow the EDIDs when they are
// swapped between the outputs. Without an EDID Wine keeps none and gives no manufacturer and product codes in the
// display configuration either: no identity.
// NOTE: Wine reads the X server's outputs again for a process started after they changed, so each step sets the
// EDIDs, changes the second output's rate so that the outputs have changed, and reads in a process of its own.
TEST_F(DisplayIdentityWin32Test, EachOutputHasItsEdidsIdentityWhichFollowsTheEdid) {
    const std::vector<uint8_t> first = TestEdid(0x0144, 0, "A-0001");
    const std::vector<uint8_t> second = TestEdid(0x0255, 2, "");
    const struct {
        const char* step;
        std::vector<uint8_t> primaryEdid;
        std::vector<uint8_t> secondEdid;
        int secondRate;
        std::string primaryIdentity;
        std::string secondIdentity;
    } steps[] = {
        {"1", first, second, 75, "VTL:0144:A-0001", "VTL:0255:2"},
        {"2", second, first, 100, "VTL:0255:2", "VTL:0144:A-0001"},
        {"3", {}, {}, 75, "", ""},
    };
    if (!InCaseProcess()) {
        if (!m_lit) {
            return;
        }
        // The outputs are left without EDIDs whatever happens; the fixture's changes that follow make Wine see it.
        struct Clear {
            std::string primary;
            ~Clear() {
                SetEdidOnHost(primary, {});
                SetEdidOnHost(kSecond, {});
            }
        } clear{m_primary};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.step);
            ASSERT_EQ(SetEdidOnHost(m_primary, step.primaryEdid), "");
            ASSERT_EQ(SetEdidOnHost(kSecond, step.secondEdid), "");
            ASSERT_EQ(RunOnHost({"xrandr", "--output", kSecond, "--mode", "1280x1024", "--rate",
                                 std::to_string(step.secondRate)}),
                      "");
            RunInCaseProcess(step.step);
        }
        return;
    }
    for (const auto& step : steps) {
        if (CaseStep() != step.step) {
            continue;
        }
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[0].Name, "\\\\.\\DISPLAY1");
        EXPECT_EQ(outputs[0].Identity, step.primaryIdentity);
        EXPECT_EQ(outputs[1].Name, "\\\\.\\DISPLAY2");
        EXPECT_EQ(outputs[1].Identity, step.secondIdentity);
        EXPECT_EQ(RoundedHz(outputs[1].Current.RefreshMilliHz), step.secondRate) << "the outputs as they are now";
    }
}

}  // namespace
