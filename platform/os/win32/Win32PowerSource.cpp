// The power source on Windows: the AC line status of GetSystemPowerStatus, asked afresh at each question (a
// call that only reads what the system keeps). The program's window also hears WM_POWERBROADCAST, which makes
// the watcher ask at once. What OnBattery reports settles as PowerSettle says, so a flapping charger switches
// the display at most once per settle time.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/os/PowerSettle.h"
#include "platform/os/PowerSource.h"

namespace {

class Win32PowerSource : public PowerSource {
public:
    std::optional<bool> OnBattery() override { return m_settle.Report(AcLineOffline(), PowerSettle::Clock::now()); }

    std::string UnknownReason() const override { return m_reason; }

private:
    std::optional<bool> AcLineOffline() {
        SYSTEM_POWER_STATUS status{};
        if (!GetSystemPowerStatus(&status)) {
            m_reason = "the system gives no power status";
            return std::nullopt;
        }
        // ACLineStatus: 0 offline (on battery), 1 online, 255 unknown.
        switch (status.ACLineStatus) {
            case 0:
                return true;
            case 1:
                return false;
            default:
                m_reason = "the system does not know the AC line status";
                return std::nullopt;
        }
    }

    std::string m_reason = "the system gives no power status";
    PowerSettle m_settle;
};

}  // namespace

std::unique_ptr<PowerSource> OpenPowerSource() {
    return std::make_unique<Win32PowerSource>();
}
