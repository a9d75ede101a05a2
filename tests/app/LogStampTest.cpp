/*
 * Checks how a log stamp is put together from a date text, a time text and the same time as
 * numbers. The time is left out only when hour, minute and second are all 0; the rows with a
 * single non-zero part show that each of the three counts.
 */
#include "app/LogStamp.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(LogStampTest, TheDateStandsAloneOnlyInTheFirstSecondAfterMidnight) {
    const struct {
        const char* name;
        int hour, minute, second;
        const char* stamp;
    } cases[] = {
        {"midnight: the date alone", 0, 0, 0, "07.03.2024"},
        {"one second after midnight", 0, 0, 1, "07.03.2024 00:00:01"},
        {"a minute after midnight", 0, 1, 0, "07.03.2024 00:01:00"},
        {"an hour after midnight", 1, 0, 0, "07.03.2024 01:00:00"},
        {"noon", 12, 0, 0, "07.03.2024 12:00:00"},
        {"the last second of the day", 23, 59, 59, "07.03.2024 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char time[16];
        // Built from the row's own numbers, so the text and the numbers passed to LogStamp cannot
        // disagree.
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", c.hour, c.minute, c.second);
        EXPECT_EQ(LogStamp("07.03.2024", time, c.hour, c.minute, c.second), c.stamp);
    }
}
