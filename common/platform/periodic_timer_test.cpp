/*
 * Runs the timer against the real clock, counting ticks in atomics, and stops it once from outside
 * and once from within its callback.
 */
#include "common/platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

TEST(PeriodicTimer, TicksUntilStoppedAndStopWaitsForTheCallback) {
  PeriodicTimer t;
  std::atomic<int> ticks{0};
  std::atomic<bool> inside{false};
  ASSERT_TRUE(t.start(2, [&] {
    inside = true;
    // Sleeping 3 ms in a 2 ms period makes each callback overrun, so stop() will probably arrive
    // while one is running.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ++ticks;
    inside = false;
  }));
  EXPECT_FALSE(t.start(2, [] {}));  // already running
  ASSERT_TRUE(test::waitFor(5000, [&] { return ticks >= 5; }));
  t.stop();
  EXPECT_FALSE(inside.load());  // no callback runs after stop returns
  const int after = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after);
  EXPECT_FALSE(t.running());
}

TEST(PeriodicTimer, StopFromInsideTheCallback) {
  PeriodicTimer t;
  std::atomic<int> ticks{0};
  ASSERT_TRUE(t.start(1, [&] {
    // The third tick sets stopping_ from the timer's own thread, so run() leaves its loop before a
    // fourth.
    if (++ticks == 3) t.stop();
  }));
  ASSERT_TRUE(test::waitFor(5000, [&] { return !t.running(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ticks.load(), 3);
}

}  // namespace
}  // namespace kvx
