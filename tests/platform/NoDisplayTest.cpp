// The display backend when there is no X server to talk to.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"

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
    EXPECT_TRUE(device->Outputs().empty());
    DisplayOutput output;
    output.Current.Width = 1600;
    output.Current.Height = 900;
    output.Current.RefreshMilliHz = 60000;
    output.Modes = {output.Current};
    EXPECT_EQ(device->ChangeMode(output, output.Current), DisplayChangeResult::Failed);

    EXPECT_EQ(GetAvailableFrequencies(*device), "");
    EXPECT_EQ(GetCurrentFrequency(*device), 0);
    EXPECT_EQ(SetDisplayFrequency(*device, 60), DisplayChangeResult::Failed);
}

}  // namespace
