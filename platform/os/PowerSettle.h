#pragma once

#include <chrono>
#include <optional>

// The settle time of a power source: what it reports changes at most once per kSettleTime, and the last state
// wins. A charger that flaps (a loose plug, a dock that bounces) would otherwise switch the display, and blank
// the monitor, at every flip. The first answer after none is reported at once; a change after a quiet spell
// of kSettleTime or more too; a change within it is held back and reported, in its latest form, once the spell
// is over (a flip there and back within it reports nothing).
class PowerSettle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSettleTime{2000};

    // Takes the system's answer `latest` at `now` and returns what the power source reports.
    std::optional<bool> Report(std::optional<bool> latest, Clock::time_point now) {
        if (latest == m_reported) {
            return m_reported;
        }
        if (!m_everReported || now - m_changedAt >= kSettleTime) {
            m_everReported = m_everReported || latest.has_value();
            m_reported = latest;
            m_changedAt = now;
        }
        return m_reported;
    }

private:
    std::optional<bool> m_reported;
    bool m_everReported = false;
    Clock::time_point m_changedAt{};
};
