// The GNOME backend against a real bare mutter (the `mutter` fixture: two dummy monitors, each offering 1920x1080
// at 60, 120 and 144 Hz and 2560x1440 at 144 Hz), with gdbus as the independent oracle: the display contract, then
// what only mutter gives and the GNOME Shell fixture (one monitor) does not: the second monitor left as it was,
// the primary first. The rate list against the Shell's oracle is GnomeShellDisplayTest's. The monitors' identities
// from their EDIDs come from a mutter of the test's own, the window manager of a private Xorg whose outputs carry
// EDIDs.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/DisplayChoices.h"
#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/platform/DisplayContract.h"
#include "tests/support/ChosenRates.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "tests/wayland/ChangeEvents.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/FakeDisplayConfig.h"
#include "tests/wayland/MutterOracle.h"
#include "tests/wayland/PrivateCompositorAbsence.h"

namespace fs = std::filesystem;
using vantrel_test::CommandOutput;
using namespace vantrel_test::mutter;

namespace {

// Joins the fixture's mutter and puts its start mode (1920x1080 at 60 Hz) on the primary monitor.
void JoinMutter(vantrel_test::SessionVars& vars) {
    const auto read = vantrel_test::ReadSessionVars(VANTREL_MUTTER_DIR);
    if (!read || read->count("DBUS_SESSION_BUS_ADDRESS") == 0) {
        VANTREL_SKIP_OR_FAIL("no mutter: " VANTREL_MUTTER_DIR "/env is missing (scripts/compositor mutter start)");
    }
    if (!CommandOutput("command -v gdbus")) {
        VANTREL_SKIP_OR_FAIL("gdbus not found (Debian: libglib2.0-bin)");
    }
    vars = *read;
    vantrel_test::UseSession(vars);
    ASSERT_TRUE(SetThroughGdbus("1920x1080@60.000")) << "the fixture's mutter does not take its start mode";
    ASSERT_EQ(PrimaryRate(), 60);
}

// The GNOME backend's side of the contract suites.
class GnomeBackend {
public:
    static constexpr const char* kName = "GNOME";
    static constexpr int32_t kRateTolerance = 1;  // gdbus prints mutter's own rate
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() { JoinMutter(m_vars); }
    void TearDown() { SetThroughGdbus("1920x1080@60.000"); }
    std::unique_ptr<DisplayDevice> Open() { return OpenGnomeDisplayDevice(); }

    // The monitors of the logical monitors, the primary one first, each placed as its logical monitor is.
    std::vector<vantrel_test::OracleOutput> Ask() {
        const GdbusState state = AskGdbus();
        std::vector<vantrel_test::OracleOutput> outputs;
        for (const bool primary : {true, false}) {
            for (const GdbusLogical& logical : state.logical) {
                const GdbusMonitor* monitor = state.Monitor(logical.connector);
                if (logical.primary != primary || monitor == nullptr) {
                    continue;
                }
                vantrel_test::OracleOutput output;
                output.name = monitor->connector;
                output.place = std::to_string(logical.x) + "," + std::to_string(logical.y) + " scale " + logical.scale +
                               " transform " + std::to_string(logical.transform) + (logical.primary ? " primary" : "");
                for (const GdbusMode& mode : monitor->modes) {
                    const vantrel_test::OracleMode shown{mode.width, mode.height,
                                                         static_cast<int32_t>(std::lround(mode.rate * 1000))};
                    output.modes.push_back(shown);
                    if (mode.current) {
                        output.current = shown;
                    }
                }
                outputs.push_back(output);
            }
        }
        return outputs;
    }

    // mutter's state shows nothing that moves when it applies a configuration equal to the one in force (its
    // serial moves only when the monitors do).
    std::string Stamp() { return ""; }

    std::string Key(const DisplayOutput& output) const { return output.Id; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 75000;
        mode.NativeId = "1920x1080@75.000";
        return mode;
    }

    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) {
        vantrel_test::StartPrivateCompositor("mutter", m_vars, away);
    }

private:
    vantrel_test::SessionVars m_vars;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Gnome, DisplayContract, GnomeBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Gnome, DisplayChangeContract, GnomeBackend);
}  // namespace vantrel_test

namespace {

class GnomeDisplayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(JoinMutter(m_vars));
        if (IsSkipped()) {
            return;
        }
        m_device = OpenGnomeDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the GNOME probe did not answer under mutter";
    }

    void TearDown() override { SetThroughGdbus("1920x1080@60.000"); }

    vantrel_test::SessionVars m_vars;
    std::unique_ptr<DisplayDevice> m_device;
};

// mutter's mode ids are what the backend hands on, and the list keeps mutter's order.
TEST_F(GnomeDisplayDeviceTest, ModesCarryMuttersIdsInMuttersOrder) {
    const GdbusState oracle = AskGdbus();
    ASSERT_EQ(oracle.monitors.size(), 2u) << "the fixture's mutter should show two monitors";
    for (const DisplayOutput& output : m_device->Outputs()) {
        SCOPED_TRACE(output.Id);
        const GdbusMonitor* monitor = oracle.Monitor(output.Id);
        ASSERT_NE(monitor, nullptr);
        ASSERT_EQ(output.Modes.size(), monitor->modes.size());
        for (size_t i = 0; i < output.Modes.size(); ++i) {
            EXPECT_EQ(output.Modes[i].NativeId, monitor->modes[i].id);
        }
        ASSERT_NE(monitor->Current(), nullptr);
        EXPECT_EQ(output.Current.NativeId, monitor->Current()->id);
        EXPECT_FALSE(output.CustomModes);
    }
}

TEST_F(GnomeDisplayDeviceTest, ChangeToAnOfferedRateIsInForceNotStoredAndLeavesTheOtherMonitor) {
    const GdbusState before = AskGdbus();
    const GdbusMonitor* second = before.Monitor(before.logical.at(1).connector);
    ASSERT_NE(second, nullptr);
    const std::string secondMode = second->Current()->id;
    const fs::path stored = fs::path(VANTREL_MUTTER_DIR) / "home/.config/monitors.xml";
    for (const int hz : {144, 120, 60}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::Successful);
        EXPECT_EQ(PrimaryRate(), hz);
        EXPECT_EQ(GetCurrentFrequency(*m_device), hz);
        const GdbusState after = AskGdbus();
        // Positions, scales, transforms and the primary flag stay; the other monitor keeps its mode.
        EXPECT_EQ(after.logical, before.logical);
        EXPECT_EQ(after.Monitor(second->connector)->Current()->id, secondMode);
        // A change for now only: the user's stored configuration is not written.
        EXPECT_FALSE(fs::exists(stored)) << CommandOutput("cat '" + stored.string() + "'").value_or("");
    }
}

TEST_F(GnomeDisplayDeviceTest, ARateOrModeIdMutterDoesNotOfferIsABadMode) {
    // 75 and 1000 Hz are offered at no size.
    for (const int hz : {75, 1000}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::BadMode);
    }
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    DisplayMode otherSize = outputs[0].Current;
    otherSize.NativeId = "2560x1440@120.000";  // a size mutter offers, at a rate it does not offer there
    EXPECT_EQ(m_device->ChangeMode(outputs[0], otherSize), DisplayChangeResult::BadMode);
    EXPECT_EQ(PrimaryRate(), 60);
}

// The second monitor chosen by its connector: the rate list, the current rate and the changes are its own, the
// primary keeps its mode, and the monitor's own name comes with the connector.
TEST_F(GnomeDisplayDeviceTest, AChosenSecondMonitorIsTheOneChanged) {
    class Log : public EventLog {
    public:
        std::vector<std::string> lines;
        void AddLog(const std::string& message) override { lines.push_back(message); }
    } log;
    const GdbusState before = AskGdbus();
    ASSERT_EQ(before.monitors.size(), 2u);
    const std::string primary = before.Primary()->connector;
    const std::string second =
        before.monitors[0].connector == primary ? before.monitors[1].connector : before.monitors[0].connector;
    const std::string secondMode = before.Monitor(second)->Current()->id;
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_FALSE(outputs[1].MonitorName.empty()) << "mutter names its dummy monitors";
    const std::vector<DisplayChoice> choices = DisplayChoices(outputs, "");
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[2].Name, second);

    RateController rate(*m_device, log);
    rate.SetChosenOutput(second);
    for (const int hz : {144, 120}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(rate.PickedByHand(WholeRate(hz)), DisplayChangeResult::Successful);
        const GdbusState after = AskGdbus();
        EXPECT_EQ(std::lround(after.Monitor(second)->Current()->rate), hz);
        EXPECT_EQ(after.Primary()->connector, primary);
        EXPECT_EQ(PrimaryRate(), 60) << "the primary keeps its mode";
        EXPECT_EQ(CurrentOn(rate), hz);
        EXPECT_EQ(after.logical, before.logical);
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Frequency was set to: 144Hz", "Frequency was set to: 120Hz"}));

    // Back to where the fixture left the second monitor.
    for (const DisplayOutput& output : m_device->Outputs()) {
        for (const DisplayMode& mode : output.Modes) {
            if (output.Name == second && mode.NativeId == secondMode) {
                EXPECT_EQ(m_device->ChangeMode(output, mode), DisplayChangeResult::Successful);
            }
        }
    }
    EXPECT_EQ(AskGdbus().Monitor(second)->Current()->id, secondMode);
}

using DisplayIdentityGnomeTest = GnomeDisplayDeviceTest;

// Each monitor's identity is the vendor, product and serial mutter reads from its EDID, as gdbus shows them. The
// fixture's dummy monitors tell "MetaProducts Inc.", "MetaMonitor" and a serial of each one's own, so the two
// monitors have two identities; what mutter reads from real EDIDs is DisplayIdentityMutterOnXorgTest's.
TEST_F(DisplayIdentityGnomeTest, EachMonitorHasTheVendorProductAndSerialMutterTells) {
    const GdbusState oracle = AskGdbus();
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    for (const DisplayOutput& output : outputs) {
        SCOPED_TRACE(output.Id);
        const GdbusMonitor* monitor = oracle.Monitor(output.Id);
        ASSERT_NE(monitor, nullptr);
        ASSERT_NE(monitor->vendor, "unknown") << "mutter's dummy monitors tell their vendor";
        EXPECT_EQ(output.Identity, monitor->vendor + ":" + monitor->product + ":" + monitor->serial);
    }
    EXPECT_NE(outputs[0].Identity, outputs[1].Identity);
}

// An EDID block of the maker "VTL" (bytes 5A 8C) with the product code `product` and the header's serial
// `number`, and the monitor's name and serial descriptors where `name` and `serial` are not empty.
std::string TestEdid(uint16_t product, uint32_t number, const std::string& name, const std::string& serial) {
    std::string edid(128, '\0');
    const std::string header = {'\x00', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\x00'};
    edid.replace(0, header.size(), header);
    edid[8] = '\x5A';
    edid[9] = '\x8C';
    edid[10] = static_cast<char>(product & 0xFF);
    edid[11] = static_cast<char>(product >> 8);
    for (int i = 0; i < 4; ++i) {
        edid[12 + i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    }
    edid[18] = 1;  // EDID 1.3
    edid[19] = 3;
    const auto descriptor = [&](size_t at, char tag, const std::string& text) {
        if (!text.empty()) {
            edid[at + 3] = tag;
            edid.replace(at + 5, text.size() + 1, text + "\n");
        }
    };
    descriptor(72, '\xFC', name);
    descriptor(90, '\xFF', serial);
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i) {
        sum += static_cast<unsigned char>(edid[i]);
    }
    edid[127] = static_cast<char>((256 - sum % 256) % 256);
    return edid;
}

// mutter as the X11 window manager of a private Xorg with the dummy driver (scripts/xserver), in a D-Bus session of
// its own that activates nothing: the mutter here that reads its monitors' EDIDs, from the X server's outputs, as
// mutter on kernel mode setting reads a real monitor's. Everything it starts is stopped by the process ids it
// started.
class MutterOnXorg {
public:
    MutterOnXorg() {
        m_started = CommandOutput("'" VANTREL_XSERVER_SCRIPT "' start '" + m_dir.File("x") + "'").has_value();
        if (m_started) {
            m_display = vantrel_test::ReadFileBytes(m_dir.Path() / "x/display");
            m_display.erase(m_display.find_last_not_of("\n") + 1);
        }
    }

    ~MutterOnXorg() {
        if (m_session > 0) {
            kill(-m_session, SIGTERM);
            if (!vantrel_test::WaitFor([&] { return waitpid(m_session, nullptr, WNOHANG) == m_session; },
                                       std::chrono::seconds(5))) {
                kill(-m_session, SIGKILL);
                waitpid(m_session, nullptr, 0);
            }
        }
        if (m_started) {
            CommandOutput("'" VANTREL_XSERVER_SCRIPT "' stop '" + m_dir.File("x") + "'");
        }
    }

    MutterOnXorg(const MutterOnXorg&) = delete;
    MutterOnXorg& operator=(const MutterOnXorg&) = delete;

    // The X server's display (":93"); empty when it did not start.
    const std::string& display() const { return m_display; }

    // Runs `command` through the shell against the X server; its output, or nothing when it fails.
    std::optional<std::string> OnServer(const std::string& command) const {
        return CommandOutput("DISPLAY=" + m_display + " " + command);
    }

    // Starts mutter on the X server; the session bus's address, or nothing when mutter does not take its name in
    // time.
    std::optional<std::string> StartMutter() {
        const fs::path dir = m_dir.Path();
        fs::create_directories(dir / "home");
        vantrel_test::WriteFileBytes(dir / "bus.conf",
                                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                                     "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                     "<busconfig><type>session</type><listen>unix:dir=" +
                                         dir.string() +
                                         "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                         "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                         "<allow own=\"*\"/></policy></busconfig>\n");
        const std::string config = "--config-file=" + (dir / "bus.conf").string();
        const std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" >'" + (dir / "bus.part").string() + "' && mv '" +
                                   (dir / "bus.part").string() + "' '" + (dir / "bus").string() +
                                   "' && exec mutter --x11 --replace --sm-disable >'" + (dir / "mutter.log").string() +
                                   "' 2>&1";
        const std::string home = (dir / "home").string();
        m_session = fork();
        if (m_session == 0) {
            setsid();
            setenv("DISPLAY", m_display.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                     "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
                unsetenv(name);
            }
            execlp("dbus-run-session", "dbus-run-session", config.c_str(), "--", "sh", "-c", script.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_session < 0 ||
            !vantrel_test::WaitFor([&] { return fs::exists(dir / "bus"); }, std::chrono::seconds(15))) {
            return std::nullopt;
        }
        std::string address = vantrel_test::ReadFileBytes(dir / "bus");
        address.erase(address.find_last_not_of("\n") + 1);
        const std::string owned = "DBUS_SESSION_BUS_ADDRESS='" + address +
                                  "' gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
                                  "org.freedesktop.DBus.NameHasOwner org.gnome.Mutter.DisplayConfig";
        if (!vantrel_test::WaitFor([&] { return CommandOutput(owned).value_or("").find("true") != std::string::npos; },
                                   std::chrono::seconds(30))) {
            return std::nullopt;
        }
        return address;
    }

private:
    vantrel_test::TempDir m_dir;
    bool m_started = false;
    std::string m_display;
    pid_t m_session = -1;
};

// Each monitor's identity is what mutter reads from its EDID, as gdbus shows it: the maker's code, the monitor's
// name (else its product code) and its serial (the serial descriptor, else the header's number). A monitor
// without an EDID is "unknown" throughout for mutter, and has no identity.
TEST(DisplayIdentityMutterOnXorgTest, EachMonitorsIdentityIsWhatMutterReadsFromItsEdid) {
    for (const char* tool : {"mutter", "dbus-run-session", "gdbus", "xrandr"}) {
        if (!CommandOutput(std::string("command -v ") + tool)) {
            VANTREL_SKIP_OR_FAIL(std::string(tool) +
                                 " not found (Debian: mutter, dbus, libglib2.0-bin, x11-xserver-utils)");
        }
    }
    MutterOnXorg server;
    if (server.display().empty()) {
        VANTREL_SKIP_OR_FAIL("the private X server did not start (scripts/xserver)");
    }
    const vantrel_test::TempDir files;
    const struct {
        const char* output;
        std::string edid;
        const char* shown;  // mutter's vendor, product and serial, as gdbus shows them
        std::string identity;
    } cases[] = {
        {"DUMMY0", TestEdid(0x0144, 2, "VANTREL TEST", ""), "VTL|VANTREL TEST|0x00000002",
         "VTL:VANTREL TEST:0x00000002"},
        {"DUMMY1", TestEdid(0x0255, 0, "", "B-0002"), "VTL|0x0255|B-0002", "VTL:0x0255:B-0002"},
        {"DUMMY2", "", "unknown|unknown|unknown", ""},
    };
    // Three outputs lit side by side, each with its EDID, before mutter reads them.
    std::string left = "DUMMY0";
    for (const auto& c : cases) {
        if (std::string(c.output) != "DUMMY0") {
            server.OnServer(std::string("xrandr --addmode ") + c.output + " 1280x1024");
            ASSERT_TRUE(
                server.OnServer(std::string("xrandr --output ") + c.output + " --mode 1280x1024 --right-of " + left));
            left = c.output;
        }
        if (!c.edid.empty()) {
            vantrel_test::WriteFileBytes(files.Path() / c.output, c.edid);
            ASSERT_TRUE(server.OnServer("python3 '" VANTREL_SET_EDID "' " + std::string(c.output) + " '" +
                                        files.File(c.output) + "'"));
        }
    }
    server.OnServer("xrandr");
    const std::optional<std::string> bus = server.StartMutter();
    ASSERT_TRUE(bus) << "mutter did not take its name on the private X server";
    vantrel_test::UseNoSession();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the GNOME probe did not answer under mutter on X11";
    const GdbusState oracle = AskGdbus();
    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_EQ(outputs.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const GdbusMonitor* monitor = oracle.Monitor(c.output);
        ASSERT_NE(monitor, nullptr);
        EXPECT_EQ(monitor->vendor + "|" + monitor->product + "|" + monitor->serial, c.shown);
        const auto output =
            std::find_if(outputs.begin(), outputs.end(), [&](const DisplayOutput& o) { return o.Name == c.output; });
        ASSERT_NE(output, outputs.end());
        EXPECT_EQ(output->Identity, c.identity);
    }
}

using DisplayChangeGnomeTest = GnomeDisplayDeviceTest;

// A mode set through mutter's D-Bus interface from another connection (gdbus): the change descriptor turns
// readable and the device tells of the change once; the list read after it shows the mode. A change of the
// device's own is told as well.
TEST_F(DisplayChangeGnomeTest, AModeSetByAnotherClientIsToldOnce) {
    EXPECT_FALSE(m_device->TakeChanges()) << "nothing has changed since the device was opened";
    const int descriptor = m_device->ChangeDescriptor();
    ASSERT_GE(descriptor, 0);
    struct Case {
        const char* modeId;
        int rate;
    } cases[] = {{"1920x1080@144.000", 144}, {"1920x1080@120.000", 120}, {"1920x1080@60.000", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modeId);
        ASSERT_TRUE(SetThroughGdbus(c.modeId));
        EXPECT_TRUE(vantrel_test::TurnsReadable(m_device->ChangeDescriptor()));
        EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device));
        vantrel_test::Settle(*m_device);
        EXPECT_FALSE(m_device->TakeChanges()) << "the change is told once";
        EXPECT_EQ(GetCurrentFrequency(*m_device), c.rate);
        EXPECT_EQ(m_device->ChangeDescriptor(), descriptor) << "the watch is kept throughout";
    }

    ASSERT_EQ(SetDisplayFrequency(*m_device, 144), DisplayChangeResult::Successful);
    EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device)) << "a change of the device's own";
    vantrel_test::Settle(*m_device);
    EXPECT_FALSE(m_device->TakeChanges());
}

// Another program on the bus sends mutter's signal under its own name: it is no change of the display.
// NOTE: what must not come can only be waited for a while; the wait is no measure of speed.
TEST_F(DisplayChangeGnomeTest, MonitorsChangedFromAnotherProgramIsNoChange) {
    ASSERT_FALSE(m_device->TakeChanges());
    ASSERT_TRUE(
        CommandOutput("gdbus emit --session --object-path /org/gnome/Mutter/DisplayConfig --signal "
                      "org.gnome.Mutter.DisplayConfig.MonitorsChanged"));
    pollfd in{m_device->ChangeDescriptor(), POLLIN, 0};
    poll(&in, 1, 2000);
    EXPECT_FALSE(m_device->TakeChanges());
    // The watch still takes mutter's own word.
    ASSERT_TRUE(SetThroughGdbus("1920x1080@120.000"));
    EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device));
}

// mutter's name changing hands (on the bus of a stand-in for mutter, as a real mutter's name cannot be taken from
// it): another program taking it is a change, the new owner's word is taken, and its leaving is a change again.
TEST(DisplayChangeMutterOwnerTest, TheWatchFollowsTheOwnerOfMuttersName) {
    vantrel_test::FakeDisplayConfig fake(0, true);
    if (!fake.Running()) {
        VANTREL_SKIP_OR_FAIL("the stand-in for mutter did not start (Debian: dbus)");
    }
    vantrel_test::UseNoSession();
    setenv("DBUS_SESSION_BUS_ADDRESS", fake.address().c_str(), 1);
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the GNOME probe did not answer on the stand-in's bus";
    EXPECT_FALSE(device->TakeChanges()) << "nothing has changed since the device was opened";

    sd_bus* other = nullptr;
    ASSERT_GE(sd_bus_new(&other), 0);
    struct BusClose {
        sd_bus*& bus;
        ~BusClose() { sd_bus_flush_close_unref(bus); }
    } closeOther{other};
    ASSERT_GE(sd_bus_set_address(other, fake.address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(other, 1), 0);
    ASSERT_GE(sd_bus_start(other), 0);

    struct Case {
        const char* what;
        bool (*act)(sd_bus*& bus);
    } cases[] = {
        {"another program takes mutter's name",
         [](sd_bus*& bus) {
             return sd_bus_request_name(bus, "org.gnome.Mutter.DisplayConfig", SD_BUS_NAME_REPLACE_EXISTING) > 0;
         }},
        {"the new owner tells of a change",
         [](sd_bus*& bus) {
             return sd_bus_emit_signal(bus, "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                                       "MonitorsChanged", "") >= 0 &&
                    sd_bus_flush(bus) >= 0;
         }},
        {"it leaves, and the name goes back to the one before",
         [](sd_bus*& bus) {
             sd_bus_flush_close_unref(bus);
             bus = nullptr;
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.act(other));
        EXPECT_TRUE(vantrel_test::TurnsReadable(device->ChangeDescriptor()));
        EXPECT_TRUE(vantrel_test::ToldOfChange(*device));
        EXPECT_FALSE(device->TakeChanges()) << "the change is told once";
    }
    EXPECT_FALSE(device->Outputs().empty()) << "the stand-in answers again";
}

}  // namespace
