// The display backend when there is no display to talk to: the chooser falls back to the null backend, which
// keeps the display contract with no outputs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/platform/DisplayContract.h"
#include "tests/support/PrimaryDisplay.h"

namespace {

// Points DISPLAY at a display number nobody serves, and leaves no Wayland session, for the life of the object.
class NoDisplay {
public:
    NoDisplay() {
        if (const char* display = std::getenv("DISPLAY")) {
            m_saved = display;
        }
        int n = 977;
        struct stat st {};
        while (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) {
            ++n;
        }
        setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
        if (const char* wayland = std::getenv("WAYLAND_DISPLAY")) {
            m_savedWayland = wayland;
        }
        unsetenv("WAYLAND_DISPLAY");
    }
    ~NoDisplay() {
        if (m_savedWayland) {
            setenv("WAYLAND_DISPLAY", m_savedWayland->c_str(), 1);
        }
        if (m_saved) {
            setenv("DISPLAY", m_saved->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    std::optional<std::string> m_saved;
    std::optional<std::string> m_savedWayland;
};

TEST(NoDisplay, TheNullBackendIsChosen) {
    NoDisplay none;
    EXPECT_EQ(OpenX11DisplayDevice(), nullptr);
    auto device = OpenDisplayDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->BackendName(), "null");
    EXPECT_EQ(GetAvailableFrequencies(*device), "");
    EXPECT_EQ(GetCurrentFrequency(*device), 0);
    EXPECT_EQ(SetDisplayFrequency(*device, 60), DisplayChangeResult::Failed);
}

// The null backend's side of the contract suite: no display, so no oracle; the list is empty.
class NullBackend {
public:
    static constexpr const char* kName = "null";
    static constexpr int32_t kRateTolerance = 0;

    void SetUp() { m_none.emplace(); }
    void TearDown() { m_none.reset(); }
    std::unique_ptr<DisplayDevice> Open() { return OpenNullDisplayDevice(); }
    std::vector<vantrel_test::OracleOutput> Ask() { return {}; }
    std::string Stamp() { return ""; }
    std::string Key(const DisplayOutput& output) const { return output.Id; }

private:
    std::optional<NoDisplay> m_none;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Null, DisplayContract, NullBackend);
// The change cases need an output, which the null backend never lists.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DisplayChangeContract);
}  // namespace vantrel_test
