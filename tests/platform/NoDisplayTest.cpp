// The display backend when there is no X server to talk to.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"

namespace {

// Points DISPLAY at a display number nobody serves for the life of the object.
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
    }
    ~NoDisplay() {
        if (m_saved) {
            setenv("DISPLAY", m_saved->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    std::optional<std::string> m_saved;
};

TEST(NoDisplay, GivesNoModesNoRateAndFailedChanges) {
    NoDisplay none;
    auto device = OpenDisplayDevice();

    DisplayMode mode;
    EXPECT_FALSE(device->EnumMode(0, mode));
    const DisplayMode current = device->CurrentMode();
    EXPECT_EQ(current.Width, 0);
    EXPECT_EQ(current.Height, 0);
    EXPECT_EQ(current.RefreshHz, 0);
    EXPECT_EQ(device->ChangeRefreshRate(60), DISP_CHANGE_FAILED);

    EXPECT_EQ(GetAvailableFrequencies(*device), "");
    EXPECT_EQ(GetCurrentFrequency(*device), 0);
    EXPECT_EQ(SetDisplayFrequency(*device, 60), DISP_CHANGE_FAILED);
}

}  // namespace
