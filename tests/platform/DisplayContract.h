#pragma once

// The contract of DisplayDevice (platform/DisplayDevice.h) as two typed test suites, run by every backend against
// its real server, with that server's own tool as the oracle:
//   DisplayContract        every backend, the null one included: the list is what the oracle shows, an output
//                          that is not there is refused with Failed
//   DisplayChangeContract  every backend with outputs: mode changes, the mode in force, refused modes, and a
//                          display that goes away and comes back
//
// A backend takes part through a class of its own (the type parameter), which the suites create once per test:
//   static constexpr const char* kName;           what BackendName() returns
//   static constexpr int32_t kRateTolerance;      how close the oracle's rates are to the exact ones (millihertz)
//   static constexpr bool kOffersOtherRates;      the primary output offers, or takes, a rate besides the current
//   std::vector<int> CustomRates() const;         rates to set as custom modes where the output takes them
//   void SetUp();                                 joins the display and puts it in its start state (may skip)
//   void TearDown();                              puts the start state back
//   std::unique_ptr<DisplayDevice> Open();        the backend's own opener
//   std::vector<OracleOutput> Ask();              the display as the oracle shows it, the primary output first
//   std::string Stamp();                          what moves whenever the display sets a mode ("" when the oracle
//                                                 cannot tell)
//   std::string Key(const DisplayOutput&) const;  the name the oracle gives the output
//   DisplayMode AbsentMode(const DisplayOutput&); a mode at the output's size and at a rate it does not offer,
//                                                 written as the backend writes its own
//   void Away(std::unique_ptr<DisplayAbsence>&);  a display of the backend's kind that goes away (may skip)
// A backend whose kind of display cannot go away under a running program has no Away and says why instead:
//   static constexpr const char* kDisplayStays;   why no display of its kind goes away (the case is skipped)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "tests/support/PrimaryDisplay.h"

namespace vantrel_test {

// One mode as an oracle shows it.
struct OracleMode {
    int width = 0;
    int height = 0;
    int32_t milliHz = 0;
    bool operator==(const OracleMode&) const = default;
    auto operator<=>(const OracleMode&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const OracleMode& mode) {
    return out << mode.width << "x" << mode.height << "@" << mode.milliHz / 1000.0;
}

// One output as an oracle shows it: its modes in any order and the mode in force.
struct OracleOutput {
    std::string name;
    std::vector<OracleMode> modes;
    OracleMode current;
    std::string place;  // where the output sits and how (position, scale, priority), as far as the oracle shows it
    bool operator==(const OracleOutput&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const OracleOutput& output) {
    out << output.name << " [" << output.place << "] at " << output.current << " of";
    for (const OracleMode& mode : output.modes) {
        out << " " << mode;
    }
    return out;
}

// A display of the backend's kind that the test can make go away. The device under test reaches it through the
// process's environment, as it reaches the display the suite started with; destroying the object brings that
// display back.
class DisplayAbsence {
public:
    virtual ~DisplayAbsence() = default;
    // True when the display can also stop answering while it still runs.
    virtual bool Freezes() const { return false; }
    virtual void Freeze() {}
    virtual void Thaw() {}
    // The display ends (or becomes unreachable).
    virtual void End() = 0;
};

inline OracleMode AsOracleMode(const DisplayMode& mode) {
    return {mode.Width, mode.Height, mode.RefreshMilliHz};
}

// True when two modes are the same size and their rates differ by no more than `tolerance` millihertz.
inline bool SameMode(const OracleMode& a, const OracleMode& b, int32_t tolerance) {
    return a.width == b.width && a.height == b.height && std::abs(a.milliHz - b.milliHz) <= tolerance;
}

// Checks that `listed` (the backend's output) is what `shown` (the oracle's) says, mode for mode.
inline void ExpectSameOutput(const DisplayOutput& listed, const std::string& key, const OracleOutput& shown,
                             int32_t tolerance) {
    SCOPED_TRACE("output " + shown.name);
    EXPECT_EQ(key, shown.name);
    std::vector<OracleMode> modes;
    for (const DisplayMode& mode : listed.Modes) {
        modes.push_back(AsOracleMode(mode));
    }
    std::vector<OracleMode> expected = shown.modes;
    std::sort(modes.begin(), modes.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(modes.size(), expected.size()) << "the whole list, as the oracle shows it";
    for (size_t i = 0; i < modes.size(); ++i) {
        EXPECT_TRUE(SameMode(modes[i], expected[i], tolerance)) << modes[i] << " listed, " << expected[i] << " shown";
    }
    EXPECT_TRUE(SameMode(AsOracleMode(listed.Current), shown.current, tolerance))
        << AsOracleMode(listed.Current) << " in force by the backend, " << shown.current << " by the oracle";
}

template <typename Call>
std::chrono::milliseconds Took(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// False for a backend whose kind of display cannot go away under a running program (it names why in kDisplayStays).
template <typename Backend>
constexpr bool DisplayCanGoAway = !requires {
    Backend::kDisplayStays;
};

// The longest any call may wait for the display.
constexpr std::chrono::seconds kDisplayDeadline{5};

// An output no display has.
inline DisplayOutput OutputNotThere(const DisplayOutput& like) {
    DisplayOutput output = like;
    output.Id = "no-such-output-7";
    output.Name = "no-such-output-7";
    return output;
}

template <typename Backend>
class DisplayContract : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_backend.SetUp());
        if (IsSkipped()) {
            return;
        }
        m_device = m_backend.Open();
        ASSERT_NE(m_device, nullptr) << "the " << Backend::kName << " opener did not answer";
    }

    void TearDown() override {
        if (m_device != nullptr) {
            m_backend.TearDown();
        }
    }

    // The device's outputs with the oracle's, in the same order, after checking that they agree.
    std::vector<DisplayOutput> ListedAsShown() {
        const std::vector<DisplayOutput> listed = m_device->Outputs();
        const std::vector<OracleOutput> shown = m_backend.Ask();
        EXPECT_EQ(listed.size(), shown.size()) << "every output the oracle shows, no other";
        for (size_t i = 0; i < std::min(listed.size(), shown.size()); ++i) {
            ExpectSameOutput(listed[i], m_backend.Key(listed[i]), shown[i], Backend::kRateTolerance);
        }
        return listed;
    }

    Backend m_backend;
    std::unique_ptr<DisplayDevice> m_device;
};

TYPED_TEST_SUITE_P(DisplayContract);

TYPED_TEST_P(DisplayContract, ListsEveryOutputWithItsWholeModeListPrimaryFirst) {
    EXPECT_STREQ(this->m_device->BackendName(), TypeParam::kName);
    this->ListedAsShown();
}

TYPED_TEST_P(DisplayContract, AnOutputThatIsNotThereIsFailedAndChangesNothing) {
    const std::vector<OracleOutput> before = this->m_backend.Ask();
    const std::string stamp = this->m_backend.Stamp();
    const std::vector<DisplayOutput> outputs = this->m_device->Outputs();
    DisplayOutput like;
    like.Current = {1600, 900, 60000, 24, "1"};
    like.Modes = {like.Current};
    if (!outputs.empty()) {
        like = outputs.front();
    }
    const DisplayOutput gone = OutputNotThere(like);
    std::vector<DisplayMode> modes = like.Modes;
    modes.push_back(like.Current);
    for (const DisplayMode& mode : modes) {
        SCOPED_TRACE(AsOracleMode(mode));
        EXPECT_EQ(this->m_device->ChangeMode(gone, mode), DisplayChangeResult::Failed);
    }
    EXPECT_EQ(this->m_backend.Ask(), before);
    EXPECT_EQ(this->m_backend.Stamp(), stamp) << "no mode was set";
}

REGISTER_TYPED_TEST_SUITE_P(DisplayContract, ListsEveryOutputWithItsWholeModeListPrimaryFirst,
                            AnOutputThatIsNotThereIsFailedAndChangesNothing);

template <typename Backend>
class DisplayChangeContract : public DisplayContract<Backend> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DisplayContract<Backend>::SetUp());
        if (this->IsSkipped()) {
            return;
        }
        m_outputs = this->m_device->Outputs();
        ASSERT_FALSE(m_outputs.empty()) << "the " << Backend::kName << " backend lists no output";
    }

    const DisplayOutput& Primary() const { return m_outputs.front(); }

    // The primary output's modes at its current size other than the one in force, one per rate, and the custom
    // modes of the backend's rates where the output takes them.
    std::vector<DisplayMode> OtherModesAtTheCurrentSize() const {
        const DisplayOutput& output = Primary();
        std::vector<DisplayMode> modes;
        std::set<int32_t> rates{output.Current.RefreshMilliHz};
        for (const DisplayMode& mode : output.Modes) {
            if (mode.Width == output.Current.Width && mode.Height == output.Current.Height &&
                rates.insert(mode.RefreshMilliHz).second) {
                modes.push_back(mode);
            }
        }
        if (output.CustomModes) {
            for (const int hz : this->m_backend.CustomRates()) {
                if (rates.insert(hz * 1000).second) {
                    modes.push_back({output.Current.Width, output.Current.Height, hz * 1000, 0, ""});
                }
            }
        }
        return modes;
    }

    std::vector<DisplayOutput> m_outputs;
};

TYPED_TEST_SUITE_P(DisplayChangeContract);

TYPED_TEST_P(DisplayChangeContract, ChangeModePutsTheModeInForceAndLeavesTheOtherOutputs) {
    const std::vector<OracleOutput> before = this->m_backend.Ask();
    ASSERT_FALSE(before.empty());
    const std::vector<DisplayMode> targets = this->OtherModesAtTheCurrentSize();
    EXPECT_EQ(!targets.empty(), TypeParam::kOffersOtherRates) << "the display's rates at the current size";
    for (const DisplayMode& target : targets) {
        SCOPED_TRACE(AsOracleMode(target));
        ASSERT_EQ(this->m_device->ChangeMode(this->Primary(), target), DisplayChangeResult::Successful);
        const std::vector<OracleOutput> after = this->m_backend.Ask();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(SameMode(after[0].current, AsOracleMode(target), TypeParam::kRateTolerance))
            << after[0].current << " in force";
        EXPECT_EQ(after[0].modes, before[0].modes);
        EXPECT_EQ(after[0].place, before[0].place);
        for (size_t i = 1; i < after.size(); ++i) {
            EXPECT_EQ(after[i], before[i]) << "another output changed";
        }
        const std::vector<DisplayOutput> listed = this->ListedAsShown();
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(GetCurrentFrequency(*this->m_device), RoundedHz(target.RefreshMilliHz));
    }
    // Back to the start rate through the program's own path.
    const int start = RoundedHz(this->Primary().Current.RefreshMilliHz);
    EXPECT_EQ(SetDisplayFrequency(*this->m_device, start), DisplayChangeResult::Successful);
    EXPECT_EQ(this->m_backend.Ask(), before);
}

TYPED_TEST_P(DisplayChangeContract, TheRateListIsTheOraclesAtTheCurrentSize) {
    const std::vector<OracleOutput> shown = this->m_backend.Ask();
    ASSERT_FALSE(shown.empty());
    std::set<std::string> rates;  // the rate list's order: byte order of the rate text
    for (const OracleMode& mode : shown[0].modes) {
        if (mode.width == shown[0].current.width && mode.height == shown[0].current.height) {
            rates.insert(RateText(mode.milliHz));
        }
    }
    std::string expected;
    for (const std::string& rate : rates) {
        expected += (expected.empty() ? "" : "\r\n") + rate;
    }
    EXPECT_EQ(GetAvailableFrequencies(*this->m_device), expected);
    EXPECT_EQ(GetCurrentFrequency(*this->m_device), RoundedHz(shown[0].current.milliHz));
}

TYPED_TEST_P(DisplayChangeContract, TheModeInForceIsAskedForAndStays) {
    const std::vector<OracleOutput> before = this->m_backend.Ask();
    const std::string stamp = this->m_backend.Stamp();
    const DisplayOutput& output = this->Primary();
    const auto inForce = std::find_if(output.Modes.begin(), output.Modes.end(), [&](const DisplayMode& mode) {
        return !mode.NativeId.empty() && mode.NativeId == output.Current.NativeId;
    });
    const DisplayMode mode = inForce != output.Modes.end() ? *inForce : output.Current;
    EXPECT_EQ(this->m_device->ChangeMode(output, mode), DisplayChangeResult::Successful);
    EXPECT_EQ(this->m_backend.Ask(), before);
    if (!stamp.empty()) {
        EXPECT_NE(this->m_backend.Stamp(), stamp) << "the display was not asked";
    }
}

TYPED_TEST_P(DisplayChangeContract, AModeTheOutputDoesNotOfferIsBadModeAndChangesNothing) {
    const std::vector<OracleOutput> before = this->m_backend.Ask();
    const std::string stamp = this->m_backend.Stamp();
    const DisplayOutput& output = this->Primary();
    DisplayMode custom = output.Current;
    custom.NativeId.clear();
    DisplayMode noRate = custom;
    noRate.RefreshMilliHz = 0;
    DisplayMode noSize = custom;
    noSize.Width = 0;
    struct Case {
        const char* what;
        DisplayMode mode;
    };
    std::vector<Case> cases = {
        {"a rate the output does not offer at its size", this->m_backend.AbsentMode(output)},
        {"a custom mode without a rate", noRate},
        {"a custom mode without a size", noSize},
    };
    if (!output.CustomModes) {
        cases.push_back({"a custom mode where the output takes none", custom});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(this->m_device->ChangeMode(output, c.mode), DisplayChangeResult::BadMode) << AsOracleMode(c.mode);
        EXPECT_EQ(this->m_backend.Ask(), before);
        EXPECT_EQ(this->m_backend.Stamp(), stamp) << "no mode was set";
    }
    for (const int hz : {0, -60}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*this->m_device, hz), DisplayChangeResult::BadMode);
    }
    EXPECT_EQ(this->m_backend.Ask(), before);
}

TYPED_TEST_P(DisplayChangeContract, ADisplayGoneGivesNothingInBoundedTimeAndWorksAgainOnceBack) {
    if constexpr (!DisplayCanGoAway<TypeParam>) {
        GTEST_SKIP() << TypeParam::kDisplayStays;
    } else {
        // A device opened on the display that goes away, as the program would have opened it there: a backend may keep
        // its connection, so the device of the shared fixture would not see that display go.
        std::unique_ptr<DisplayDevice> device;
        {
            std::unique_ptr<DisplayAbsence> away;
            ASSERT_NO_FATAL_FAILURE(this->m_backend.Away(away));
            if (this->IsSkipped()) {
                return;
            }
            ASSERT_NE(away, nullptr);
            device = this->m_backend.Open();
            ASSERT_NE(device, nullptr) << "no device on the display that goes away";
            const std::vector<DisplayOutput> outputs = device->Outputs();
            ASSERT_FALSE(outputs.empty()) << "the device does not reach the display that goes away";
            const DisplayOutput output = outputs.front();
            const DisplayMode mode = output.Current;
            if (away->Freezes()) {
                away->Freeze();
                EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), kDisplayDeadline);
                EXPECT_LT(Took([&] { EXPECT_EQ(device->ChangeMode(output, mode), DisplayChangeResult::Failed); }),
                          kDisplayDeadline);
                away->Thaw();
            }
            away->End();
            EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), kDisplayDeadline);
            EXPECT_LT(Took([&] { EXPECT_EQ(device->ChangeMode(output, mode), DisplayChangeResult::Failed); }),
                      kDisplayDeadline);
            EXPECT_EQ(GetAvailableFrequencies(*device), "");
            EXPECT_EQ(SetDisplayFrequency(*device, 60), DisplayChangeResult::Failed);
            EXPECT_EQ(this->m_backend.Open(), nullptr) << "the opener's probe found a display that is gone";
        }
        // The same device works again with a display back (the shared fixture's, which the session names again).
        const std::vector<DisplayOutput> back = device->Outputs();
        ASSERT_FALSE(back.empty()) << "the device does not reach the display that is back";
        EXPECT_EQ(device->ChangeMode(back.front(), back.front().Current), DisplayChangeResult::Successful);
        this->ListedAsShown();
    }
}

REGISTER_TYPED_TEST_SUITE_P(DisplayChangeContract, ChangeModePutsTheModeInForceAndLeavesTheOtherOutputs,
                            TheRateListIsTheOraclesAtTheCurrentSize, TheModeInForceIsAskedForAndStays,
                            AModeTheOutputDoesNotOfferIsBadModeAndChangesNothing,
                            ADisplayGoneGivesNothingInBoundedTimeAndWorksAgainOnceBack);

}  // namespace vantrel_test
