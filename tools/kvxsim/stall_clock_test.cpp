#include "tools/kvxsim/stall_clock.h"

#include <gtest/gtest.h>

namespace kvx::sim {
namespace {

TEST(StallClock, FollowsTheRealClockAndPausesAcrossAStall) {
  StallClock c(100 * kMillis);
  EXPECT_EQ(c.at(5 * kSeconds), 5 * kSeconds);  // the first reading as it is
  // Waits as long as asked, and a little more, pass as they are.
  EXPECT_EQ(c.at(5 * kSeconds + 900 * kMillis, 1 * kSeconds), 5 * kSeconds + 900 * kMillis);
  EXPECT_EQ(c.at(6 * kSeconds + 950 * kMillis, 1 * kSeconds), 6 * kSeconds + 950 * kMillis);
  EXPECT_EQ(c.at(7 * kSeconds), 7 * kSeconds);
  EXPECT_EQ(c.paused(), 0);
  // Two seconds unscheduled after a 5 ms wait: 5 ms and the margin count.
  EXPECT_EQ(c.at(9 * kSeconds, 5 * kMillis), 7 * kSeconds + 105 * kMillis);
  EXPECT_EQ(c.paused(), 2 * kSeconds - 105 * kMillis);
  // From then on the simulation is that much behind, and goes at the
  // real pace again.
  EXPECT_EQ(c.at(9 * kSeconds + 5 * kMillis, 5 * kMillis), 7 * kSeconds + 110 * kMillis);
  // A real clock read back never takes simulated time back.
  EXPECT_EQ(c.at(9 * kSeconds), 7 * kSeconds + 110 * kMillis);
}

}  // namespace
}  // namespace kvx::sim
