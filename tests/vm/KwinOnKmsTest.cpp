// The KDE backend against KWin's DRM backend on the test VM's kernel mode setting device (tests/vm/guest-run),
// whose one output, Virtual-1, offers the EDID's modes of tests/fixtures/make-edid: 1920x1080 at 60, 144, 120
// and 59.94 Hz, 1280x1024 at 75 Hz and 1280x720 at 60 Hz. kscreen-doctor is the oracle: the display contract
// suites with the rates in whole hertz as kscreen-doctor prints them, the EDID's exact rates through its JSON.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/platform/DisplayContract.h"
#include "tests/support/SkipOrFail.h"
#include "tests/vm/KscreenOracle.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/PrivateCompositorAbsence.h"

namespace kscreen = vantrel_test::kscreen;

namespace {

// The KDE backend's side of the contract suites, on the VM's card.
class KwinKmsBackend {
public:
    static constexpr const char* kName = "KDE";
    static constexpr int32_t kRateTolerance = 2;  // the oracle reads the exact rates the compositor gives
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() { kscreen::JoinKwin(m_vars); }
    void TearDown() { kscreen::SetMode("Virtual-1", 1920, 1080, 60000); }
    std::unique_ptr<DisplayDevice> Open() { return OpenKdeDisplayDevice(); }

    std::vector<vantrel_test::OracleOutput> Ask() {
        std::vector<vantrel_test::OracleOutput> outputs;
        for (const kscreen::Output& shown : kscreen::Ask()) {
            vantrel_test::OracleOutput output;
            output.name = shown.name;
            output.place = shown.place;
            for (const kscreen::Mode& mode : shown.modes) {
                output.modes.push_back({mode.width, mode.height, mode.milliHz});
            }
            if (const kscreen::Mode* current = shown.Current()) {
                output.current = {current->width, current->height, current->milliHz};
            }
            outputs.push_back(output);
        }
        return outputs;
    }
    std::string Stamp() { return ""; }
    std::string Key(const DisplayOutput& output) const { return output.Id; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 100000;
        mode.NativeId = "0:" + std::to_string(mode.Width) + "x" + std::to_string(mode.Height) + "@100000";
        return mode;
    }

    // A KWin of its own (kwin_wayland --virtual, started by scripts/compositor inside the VM) goes away.
    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) {
        vantrel_test::StartPrivateCompositor("kwin", m_vars, away);
    }

private:
    vantrel_test::SessionVars m_vars;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(KwinKms, DisplayContract, KwinKmsBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(KwinKms, DisplayChangeContract, KwinKmsBackend);
}  // namespace vantrel_test

namespace {

class KwinOnKmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kscreen::JoinKwin(m_vars));
        if (IsSkipped()) {
            return;
        }
        m_device = OpenKdeDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the KDE probe did not answer under KWin";
        m_edid = kscreen::EdidModes();
        ASSERT_GE(m_edid.size(), 4u) << "/vantrel/modes lists the EDID's modes";
    }
    void TearDown() override { kscreen::SetMode("Virtual-1", 1920, 1080, 60000); }

    vantrel_test::SessionVars m_vars;
    std::unique_ptr<DisplayDevice> m_device;
    std::vector<kscreen::EdidMode> m_edid;
};

std::string Text(int width, int height, int32_t milliHz) {
    return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(milliHz);
}

// Within 2 mHz: KWin and the EDID maker round the clock's quotient each their own way.
bool Near(int32_t a, int32_t b) {
    return std::abs(a - b) <= 2;
}

TEST_F(KwinOnKmsTest, TheModesAreTheEdidsWithTheirExactRatesAndTheRateListIsTheirsAtTheCurrentSize) {
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].Id, "Virtual-1");
    std::vector<std::string> listed;
    std::vector<std::string> shown;
    std::vector<std::string> edid;
    for (const DisplayMode& mode : outputs[0].Modes) {
        listed.push_back(Text(mode.Width, mode.Height, mode.RefreshMilliHz));
    }
    const std::vector<kscreen::Output> doctor = kscreen::Ask();
    ASSERT_EQ(doctor.size(), 1u);
    for (const kscreen::Mode& mode : doctor[0].modes) {
        shown.push_back(Text(mode.width, mode.height, mode.milliHz));
    }
    // Each EDID mode once, at its exact rate (59.94 Hz beside 60 Hz), in the backend's list and the oracle's.
    ASSERT_EQ(listed.size(), m_edid.size()) << testing::PrintToString(listed);
    ASSERT_EQ(shown.size(), m_edid.size()) << testing::PrintToString(shown);
    for (const kscreen::EdidMode& mode : m_edid) {
        SCOPED_TRACE(Text(mode.width, mode.height, mode.milliHz));
        const auto match = [&](const auto& width, const auto& height, const auto& milliHz) {
            return width == mode.width && height == mode.height && Near(milliHz, mode.milliHz);
        };
        EXPECT_EQ(std::count_if(outputs[0].Modes.begin(), outputs[0].Modes.end(),
                                [&](const DisplayMode& m) { return match(m.Width, m.Height, m.RefreshMilliHz); }),
                  1);
        EXPECT_EQ(std::count_if(doctor[0].modes.begin(), doctor[0].modes.end(),
                                [&](const kscreen::Mode& m) { return match(m.width, m.height, m.milliHz); }),
                  1);
    }
    // In force: the EDID's preferred mode, the fixture's start mode.
    EXPECT_EQ(Text(outputs[0].Current.Width, outputs[0].Current.Height, outputs[0].Current.RefreshMilliHz),
              Text(m_edid[0].width, m_edid[0].height, m_edid[0].milliHz));
    // The rate list: the EDID's rates at 1920x1080 as shown (59.94 beside 60), once each, in the list's (byte)
    // order.
    std::set<std::string> rates;
    for (const kscreen::EdidMode& mode : m_edid) {
        if (mode.width == m_edid[0].width && mode.height == m_edid[0].height) {
            rates.insert(RateText(mode.milliHz));
        }
    }
    std::string expected;
    for (const std::string& rate : rates) {
        expected += (expected.empty() ? "" : "\r\n") + rate;
    }
    EXPECT_EQ(expected, "120\r\n144\r\n59.94\r\n60");
    EXPECT_EQ(GetAvailableFrequencies(*m_device), expected);
}

TEST_F(KwinOnKmsTest, EveryRateAtTheCurrentSizeComesIntoForceExactly) {
    // From 144 Hz, which the program's profile asks for, to each rate at 1920x1080 and back to 60 Hz; 59.94 Hz
    // is a mode of its own, which the backend names exactly and KWin puts in force as it is.
    const DisplayOutput start = m_device->Outputs().at(0);
    struct Case {
        int32_t milliHz;
    } cases[] = {{144000}, {120000}, {59939}, {60000}, {144000}, {59939}, {60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliHz);
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        ASSERT_EQ(outputs.size(), 1u);
        const auto target = std::find_if(outputs[0].Modes.begin(), outputs[0].Modes.end(), [&](const DisplayMode& m) {
            return m.Width == 1920 && m.Height == 1080 && Near(m.RefreshMilliHz, c.milliHz);
        });
        ASSERT_NE(target, outputs[0].Modes.end());
        ASSERT_EQ(m_device->ChangeMode(outputs[0], *target), DisplayChangeResult::Successful);
        const std::vector<kscreen::Output> doctor = kscreen::Ask();
        ASSERT_EQ(doctor.size(), 1u);
        const kscreen::Mode* current = doctor[0].Current();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(Text(current->width, current->height, current->milliHz), Text(1920, 1080, target->RefreshMilliHz))
            << "in force by kscreen-doctor";
        const DisplayMode now = m_device->Outputs().at(0).Current;
        EXPECT_EQ(now.RefreshMilliHz, target->RefreshMilliHz) << "in force by the backend";
        EXPECT_EQ(doctor[0].place, "0,0 scale 1.000000 priority 1");
    }
    EXPECT_EQ(m_device->Outputs().at(0).Modes.size(), start.Modes.size());
}

TEST_F(KwinOnKmsTest, ARateByNumberTakesTheModeAtTheCurrentSize) {
    // The program's own path: by whole hertz, at the size in force; 75 Hz is offered only at 1280x1024.
    struct Case {
        int hz;
        DisplayChangeResult result;
        int32_t inForce;
    } cases[] = {
        {144, DisplayChangeResult::Successful, 144000},
        {120, DisplayChangeResult::Successful, 120000},
        {75, DisplayChangeResult::BadMode, 120000},
        {60, DisplayChangeResult::Successful, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, c.hz), c.result);
        const std::vector<kscreen::Output> doctor = kscreen::Ask();
        ASSERT_EQ(doctor.size(), 1u);
        const kscreen::Mode* current = doctor[0].Current();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(Text(current->width, current->height, current->milliHz), Text(1920, 1080, c.inForce));
        EXPECT_EQ(GetCurrentFrequency(*m_device), RoundedHz(c.inForce));
    }
}

}  // namespace
