/*
 * Checks the three text forms against known instants, with the zone pinned to UTC because the
 * texts are in local time.
 */
#include "terminal/core/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace kvx::term {
namespace {

// Local time is UTC for the length of a test.
struct InUtc {
  // A copy, since setenv may overwrite what getenv pointed to. had tells an unset TZ from an empty
  // one, so the destructor can put back either.
  std::string old;
  bool had;
  InUtc() {
    const char* tz = std::getenv("TZ");
    had = tz != nullptr;
    if (had) old = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~InUtc() {
    if (had)
      ::setenv("TZ", old.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
};

TEST(TimeTexts, TheFormsOfTheWindowsAndTheHeardList) {
  InUtc utc;
  // Midnight and noon cover the turns of the 12-hour clock, and the first of a month the padded
  // day.
  struct Row {
    int64_t t;
    const char *date, *time, *clock;
  } rows[] = {
      {1700000000, "Tue,14Nov23", "10:13 PM", "Tue Nov 14 22:13:20 2023"},
      {946684800, "Sat,01Jan00", "12:00 AM", "Sat Jan  1 00:00:00 2000"},
      {1719835200, "Mon,01Jul24", "12:00 PM", "Mon Jul  1 12:00:00 2024"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(dateText(r.t), r.date) << r.t;
    EXPECT_EQ(timeText(r.t), r.time) << r.t;
    EXPECT_EQ(clockText(r.t), r.clock) << r.t;
  }
}

}  // namespace
}  // namespace kvx::term
