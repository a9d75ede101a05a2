#pragma once

#include <memory>

// The machine's resume from suspend or hibernation, which the display may come back from at another mode. On
// Linux it is logind's PrepareForSleep(false) on the system bus; Windows tells the main window instead
// (WM_POWERBROADCAST), and has no such watch.
class ResumeWatch {
public:
    virtual ~ResumeWatch() = default;

    // A descriptor that turns readable when the system has news for the watch, the same one for the object's
    // life; -1 when there is nothing to watch (no system bus).
    virtual int EventDescriptor() const { return -1; }
    // Takes what arrived without waiting; true when the machine has resumed since the last call.
    virtual bool TakeResumed() { return false; }
};

// Opens logind's resume watch (Linux; on Windows the main window hears WM_POWERBROADCAST itself), subscribed
// before it returns. Never returns null: without a system bus the watch has the descriptor -1.
std::unique_ptr<ResumeWatch> OpenResumeWatch();
