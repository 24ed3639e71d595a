#include "engine/core/link_timing.h"

#include <algorithm>
#include <limits>

namespace kvx {

namespace {

// The fixed extra of the response time in automatic mode, by speed class.
constexpr int32_t kResponseExtra[kSpeedClasses] = {10, 8, 6, 2, 2};
// FRACK entries that come out negative take these instead.
constexpr int32_t kFrackFallback[kFrackEntries] = {60, 80, 80, 120, 140, 160, 230, 230};

// A count of ticks: never negative, never past what a counter holds.
int32_t ticks(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

int speedClass(const LiveParams& p) {
  const int c = p.ONAIR;
  return c >= 0 && c < kSpeedClasses ? c : 0;
}

}  // namespace

int32_t clampLinkWindow(int64_t w) {
  return int32_t(std::clamp<int64_t>(w, 1, kMaxLinkWindow));
}

LinkTiming LinkTiming::of(const LiveParams& port, bool automatic, const LinkSettings& settings) {
  LinkTiming t;
  const int cls = speedClass(port);
  const LinkSettings::Speed& speed = settings.speeds[cls];
  t.automatic = automatic;
  t.holdOff = ticks(speed.holdOff);
  if (!automatic) {
    t.window = clampLinkWindow(port.MAXFRAME);
    std::fill(std::begin(t.frack), std::end(t.frack), ticks(port.TIMER1));
    t.responseTime = ticks(port.TIMER2);
    return t;
  }
  t.maxWindow = clampLinkWindow(settings.maxMaxFrame);
  t.minWindow = clampLinkWindow(settings.minMaxFrame);
  t.window = t.maxWindow;
  // The longest burst waits longest; each frame less waits one frame time
  // less.
  for (int k = 0; k < kFrackEntries - 1; ++k) {
    const int64_t v = int64_t(speed.maxTime) - (6 - k) * int64_t(speed.frameTime) + speed.frack;
    t.frack[k] = v < 0 ? kFrackFallback[k] : ticks(v);
  }
  const int64_t last = int64_t(speed.maxTime) + speed.frack;
  t.frack[kFrackEntries - 1] = last < 0 ? kFrackFallback[kFrackEntries - 1] : ticks(last);
  t.responseTime = ticks(int64_t(speed.frameTime) + kResponseExtra[cls]);
  return t;
}

}  // namespace kvx
