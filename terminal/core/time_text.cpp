/*
 * Turns seconds since 1970 into fixed English texts. The three public functions all split the time
 * into calendar fields through local(), then print those with names from the two tables, so the
 * words do not change with the locale.
 */
#include "terminal/core/time_text.h"

#include <cstdio>
#include <ctime>

namespace kvx::term {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local(int64_t t) {
  const std::time_t tt = std::time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string dateText(int64_t t) {
  const std::tm tm = local(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s,%02d%s%02d", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year % 100);
  return buf;
}

std::string timeText(int64_t t) {
  const std::tm tm = local(t);
  // Hours 0 and 12 both leave 0 here and must read 12: 00:05 becomes "12:05 AM", while 13:05
  // becomes "01:05 PM".
  const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d %s", h12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::string clockText(int64_t t) {
  const std::tm tm = local(t);
  char buf[64];
  // %2d pads the day with a blank, so the text keeps 24 characters for a four-digit year.
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return buf;
}

}  // namespace kvx::term
