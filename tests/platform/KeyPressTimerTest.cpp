// The key-press delay is logged once per press, for the latest press.

#include "platform/KeyPressTimer.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace derodedo;

TEST(KeyPressTimerTest, LogsOnceForTheLatestPressAndNothingWithoutOne) {
    derodedo::testing::LogCapture log;
    KeyPressTimer::landed("base tiles rebuilt");
    // With no press marked, landed() has nothing to measure and stays silent.
    EXPECT_EQ(log.count("keytime: "), 0u);

    KeyPressTimer::mark("P (scan)");
    KeyPressTimer::mark("O (marks on)");
    // The second mark has replaced the first, so this call logs the O press and clears it; the
    // "detail marks" call then finds nothing pending.
    KeyPressTimer::landed("marks overlay");
    KeyPressTimer::landed("detail marks");
    ASSERT_EQ(log.count("keytime: "), 1u);
    EXPECT_EQ(log.count("keytime: O (marks on) on screen in "), 1u);
    EXPECT_EQ(log.count(" ms (marks overlay)"), 1u);
    EXPECT_FALSE(KeyPressTimer::pending());
}
