// The KDE backend against a real KWin (the `kwin` fixture: kwin_wayland --virtual with two outputs, each with one
// 1024x768 mode at 60 Hz), with kscreen-doctor as the independent oracle. KWin's virtual outputs offer a single
// mode, so a rate change that KWin carries out cannot be shown here: the display contract covers the listing, the
// mode in force, the refused modes and a KWin that goes away; beside it, the primary output KWin's priority makes.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/platform/DisplayContract.h"
#include "tests/support/ChosenRates.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/ChangeEvents.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/PrivateCompositorAbsence.h"

using vantrel_test::CommandOutput;

namespace {

struct DoctorMode {
    int width = 0;
    int height = 0;
    int rate = 0;
    bool current = false;
};

struct DoctorOutput {
    std::string name;
    int priority = 0;
    std::string geometry;
    std::vector<DoctorMode> modes;
};

// kscreen-doctor's outputs in priority order ("Output: 1 Virtual-0 enabled connected priority 1 ... Modes:
// 0:1024x768@60*! Geometry: 0,0 1024x768 ..."), its colours taken out.
std::vector<DoctorOutput> AskKscreenDoctor() {
    const std::string raw = CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor -o").value_or("");
    const std::string text = std::regex_replace(raw, std::regex("\x1b\\[[0-9;]*m"), "");
    std::vector<DoctorOutput> outputs;
    const std::regex output(R"(Output: \d+ (\S+) .*?priority (\d+).*?Modes: (.*?) Geometry: (\S+ \S+))");
    const std::regex mode(R"((\d+):(\d+)x(\d+)@(\d+)(\*?))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), output); it != std::sregex_iterator(); ++it) {
        DoctorOutput entry{(*it)[1], std::stoi((*it)[2]), (*it)[4], {}};
        const std::string modes = (*it)[3];
        for (auto m = std::sregex_iterator(modes.begin(), modes.end(), mode); m != std::sregex_iterator(); ++m) {
            entry.modes.push_back({std::stoi((*m)[2]), std::stoi((*m)[3]), std::stoi((*m)[4]), (*m)[5] == "*"});
        }
        outputs.push_back(entry);
    }
    std::sort(outputs.begin(), outputs.end(),
              [](const DoctorOutput& a, const DoctorOutput& b) { return a.priority < b.priority; });
    return outputs;
}

bool MakePrimary(const std::string& name) {
    return CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor output." + name + ".priority.1").has_value();
}

// Joins the fixture's KWin with Virtual-0 as its primary output.
void JoinKwin(vantrel_test::SessionVars& vars) {
    const auto read = vantrel_test::ReadSessionVars(VANTREL_KWIN_DIR);
    if (!read) {
        VANTREL_SKIP_OR_FAIL("no KWin: " VANTREL_KWIN_DIR "/env is missing (scripts/compositor kwin start)");
    }
    if (!CommandOutput("command -v kscreen-doctor")) {
        VANTREL_SKIP_OR_FAIL("kscreen-doctor not found (Debian: kscreen, qtwayland5)");
    }
    vars = *read;
    vantrel_test::UseSession(vars);
    ASSERT_TRUE(MakePrimary("Virtual-0"));
}

// The KDE backend's side of the contract suites.
class KdeBackend {
public:
    static constexpr const char* kName = "KDE";
    static constexpr int32_t kRateTolerance = 500;  // kscreen-doctor prints whole hertz
    static constexpr bool kOffersOtherRates = false;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() { JoinKwin(m_vars); }
    void TearDown() { MakePrimary("Virtual-0"); }
    std::unique_ptr<DisplayDevice> Open() { return OpenKdeDisplayDevice(); }

    std::vector<vantrel_test::OracleOutput> Ask() {
        std::vector<vantrel_test::OracleOutput> outputs;
        for (const DoctorOutput& doctor : AskKscreenDoctor()) {
            vantrel_test::OracleOutput output;
            output.name = doctor.name;
            output.place = doctor.geometry + " priority " + std::to_string(doctor.priority);
            for (const DoctorMode& mode : doctor.modes) {
                output.modes.push_back({mode.width, mode.height, mode.rate * 1000});
                if (mode.current) {
                    output.current = output.modes.back();
                }
            }
            outputs.push_back(output);
        }
        return outputs;
    }
    std::string Stamp() { return ""; }
    std::string Key(const DisplayOutput& output) const { return output.Id; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 144000;
        mode.NativeId = "0:1024x768@144000";
        return mode;
    }

    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) {
        vantrel_test::StartPrivateCompositor("kwin", m_vars, away);
    }

private:
    vantrel_test::SessionVars m_vars;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Kde, DisplayContract, KdeBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Kde, DisplayChangeContract, KdeBackend);
}  // namespace vantrel_test

namespace {

TEST(KdeDisplayDeviceTest, PriorityOneIsThePrimary) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(JoinKwin(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    auto device = OpenKdeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the KDE probe did not answer under KWin";
    for (const char* primary : {"Virtual-1", "Virtual-0"}) {
        SCOPED_TRACE(primary);
        ASSERT_TRUE(MakePrimary(primary));
        const std::vector<DisplayOutput> outputs = device->Outputs();
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[0].Id, primary);
        EXPECT_EQ(outputs[1].Id, std::string(primary) == "Virtual-0" ? "Virtual-1" : "Virtual-0");
    }
    MakePrimary("Virtual-0");
}

// What kscreen-doctor shows of every output: name, priority, place and the mode in force.
std::string Shown() {
    std::string shown;
    for (const DoctorOutput& output : AskKscreenDoctor()) {
        shown += output.name + " " + std::to_string(output.priority) + " " + output.geometry;
        for (const DoctorMode& mode : output.modes) {
            if (mode.current) {
                shown += " " + std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
                         std::to_string(mode.rate);
            }
        }
        shown += "\n";
    }
    return shown;
}

// The output that is not the primary, chosen by name: the calls go to it, and the other output and the
// priorities stay as they are. (With one mode per output, a change KWin carries out cannot be shown.)
TEST(KdeDisplayDeviceTest, AChosenOtherOutputTakesTheCallsAndLeavesThePrimary) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(JoinKwin(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    auto device = OpenKdeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the KDE probe did not answer under KWin";
    class Log : public EventLog {
    public:
        std::vector<std::string> lines;
        void AddLog(const std::string& message) override { lines.push_back(message); }
    } log;
    const std::string before = Shown();
    RateController rate(*device, log);
    rate.SetChosenOutput("Virtual-1");
    ASSERT_EQ(device->Outputs().size(), 2u);
    EXPECT_EQ(rate.Output()->Name, "Virtual-1");
    EXPECT_EQ(device->Outputs()[0].Name, "Virtual-0") << "the device's own order keeps the primary first";
    EXPECT_EQ(RatesOn(rate), "60");
    EXPECT_EQ(rate.PickedByHand(WholeRate(60)), DisplayChangeResult::Successful);
    EXPECT_EQ(rate.PickedByHand(WholeRate(144)), DisplayChangeResult::BadMode);
    EXPECT_EQ(Shown(), before);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Frequency was set to: 60Hz", "Frequency 144Hz not supported by monitor!"}));

    log.lines.clear();
    rate.SetChosenOutput("Virtual-7");
    EXPECT_EQ(rate.Output()->Name, "Virtual-0");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Display Virtual-7 not found, using the primary display"});
}

// What KWin sends of each output device's monitor, by the output's name, as libwayland logs the events that
// kscreen-doctor receives (WAYLAND_DEBUG): the EDID, the EISA code, the serial and geometry's make and model.
struct SentMonitor {
    std::string edid;
    std::string eisaId;
    std::string serial;
    std::string make;
    std::string model;
};
std::map<std::string, SentMonitor> AskSentMonitors() {
    const std::string log =
        CommandOutput("WAYLAND_DEBUG=1 QT_QPA_PLATFORM=wayland kscreen-doctor -o 2>&1 >/dev/null").value_or("");
    const std::regex event(R"re(kde_output_device_v2@(\d+)\.(\w+)\((.*)\))re");
    const std::regex text(R"re("([^"]*)")re");
    std::map<std::string, SentMonitor> byObject;
    std::map<std::string, std::string> names;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (line.find(" -> ") != std::string::npos || !std::regex_search(line, match, event)) {
            continue;
        }
        const std::string object = match[1];
        const std::string name = match[2];
        const std::string args = match[3];
        std::vector<std::string> texts;
        for (auto it = std::sregex_iterator(args.begin(), args.end(), text); it != std::sregex_iterator(); ++it) {
            texts.push_back((*it)[1]);
        }
        SentMonitor& sent = byObject[object];
        if (name == "name" && texts.size() == 1) {
            names[object] = texts[0];
        } else if (name == "edid" && texts.size() == 1) {
            sent.edid = texts[0];
        } else if (name == "eisa_id" && texts.size() == 1) {
            sent.eisaId = texts[0];
        } else if (name == "serial_number" && texts.size() == 1) {
            sent.serial = texts[0];
        } else if (name == "geometry" && texts.size() == 2) {
            sent.make = texts[0];
            sent.model = texts[1];
        }
    }
    std::map<std::string, SentMonitor> monitors;
    for (const auto& [object, name] : names) {
        monitors[name] = byObject[object];
    }
    return monitors;
}

// KWin's virtual outputs show no monitor: KWin sends an empty EDID and empty texts for both, and neither output
// has an identity. KWin on kernel mode setting (the test VM's, with its EDID) sends the monitor's EDID, which then
// makes the identity (KdeIdentityTest).
TEST(DisplayIdentityKdeTest, VirtualOutputsHaveNoIdentity) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(JoinKwin(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    auto device = OpenKdeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the KDE probe did not answer under KWin";
    const std::map<std::string, SentMonitor> sent = AskSentMonitors();
    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    for (const DisplayOutput& output : outputs) {
        SCOPED_TRACE(output.Name);
        const auto monitor = sent.find(output.Name);
        ASSERT_NE(monitor, sent.end()) << "kscreen-doctor receives every output device";
        EXPECT_EQ(monitor->second.edid, "");
        EXPECT_EQ(monitor->second.eisaId, "");
        EXPECT_EQ(monitor->second.serial, "");
        EXPECT_EQ(monitor->second.make + monitor->second.model, "");
        EXPECT_EQ(output.Identity, "");
    }
}

std::vector<std::string> Names(const std::vector<DisplayOutput>& outputs) {
    std::vector<std::string> names;
    for (const DisplayOutput& output : outputs) {
        names.push_back(output.Name);
    }
    return names;
}

// An output turned off and on again with KWin's own tool: each time the change descriptor turns readable and the
// device tells of the change once, and the list read after it shows the outputs that are on.
// NOTE: KWin's virtual outputs offer one mode each, so a mode set from outside cannot be shown here.
TEST(DisplayChangeKdeTest, AnOutputTurnedOffAndOnIsToldOnce) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(JoinKwin(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    auto device = OpenKdeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the KDE probe did not answer under KWin";
    // Whatever happens below, the fixture's KWin is left with both outputs on and Virtual-0 first.
    struct Restore {
        ~Restore() {
            CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor output.Virtual-1.enable");
            MakePrimary("Virtual-0");
        }
    } restore;
    EXPECT_FALSE(device->TakeChanges()) << "nothing has changed since the device was opened";
    const int descriptor = device->ChangeDescriptor();
    ASSERT_GE(descriptor, 0);
    struct Case {
        const char* command;
        std::vector<std::string> outputs;
    } cases[] = {
        {"output.Virtual-1.disable", {"Virtual-0"}},
        {"output.Virtual-1.enable", {"Virtual-0", "Virtual-1"}},
        {"output.Virtual-1.priority.1", {"Virtual-1", "Virtual-0"}},
        {"output.Virtual-0.priority.1", {"Virtual-0", "Virtual-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(CommandOutput(std::string("QT_QPA_PLATFORM=wayland kscreen-doctor ") + c.command));
        EXPECT_TRUE(vantrel_test::TurnsReadable(device->ChangeDescriptor()));
        EXPECT_TRUE(vantrel_test::ToldOfChange(*device));
        vantrel_test::Settle(*device);
        EXPECT_FALSE(device->TakeChanges()) << "the change is told once";
        EXPECT_EQ(Names(device->Outputs()), c.outputs);
        EXPECT_EQ(device->ChangeDescriptor(), descriptor) << "the kept connection is watched throughout";
    }
}

}  // namespace
