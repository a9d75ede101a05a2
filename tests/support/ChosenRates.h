#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/Profiles.h"
#include "core/RateController.h"
#include "core/Watcher.h"

// The rate list and the rate in force of the output the rate controller acts on, as the program reads them.
inline std::string RatesOn(RateController& rate) {
    const std::optional<DisplayOutput> output = rate.Output();
    return output ? JoinRateList(AvailableRates(*output)) : std::string();
}

inline int32_t CurrentOn(RateController& rate) {
    const std::optional<DisplayOutput> output = rate.Output();
    return output ? RoundedHz(output->Current.RefreshMilliHz) : 0;
}

// One tick as the program runs it, without a power source: the watcher's matches of `profiles` go to `rate`.
inline void TickOnce(RateController& rate, Watcher& watcher, const std::vector<ProfileEntry>& profiles) {
    rate.Check();
    const std::string program = rate.State().Program;
    const WatchResult found = watcher.Tick(profiles, rate.ProfileInForce() ? &program : nullptr);
    for (const std::size_t line : found.Started) {
        const ProfileEntry& profile = profiles[line];
        rate.ProfileStarted(ProfileStart{profile.Line, profile.Program, profile.RateText, *profile.MilliHz});
    }
    if (found.Ended) {
        rate.ProfileEnded(std::nullopt);
    } else if (!rate.ProfileInForce()) {
        rate.PowerSourceIs(std::nullopt);
    }
}
