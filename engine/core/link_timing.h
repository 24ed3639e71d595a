// The timers and window a link starts with, worked out once when the link
// is made: from the port's live parameters in manual mode, from the speed
// table of [AUTO] and [IDIOT] in automatic mode.
//
// Every figure here is in protocol ticks. LinkSettings holds the keys of
// the main settings file that links use, read once at start-up
// (readLinkSettings in main_settings.h); LinkTiming::of turns them and the
// port's parameters into the link's figures, so that making a link reads
// no file and a test needs no directory.
#pragma once

#include <cstdint>

#include "engine/core/live_params.h"

namespace kvx {

constexpr int kMaxLinkWindow = 7;  // modulo-8 numbering
constexpr int kFrackEntries = 8;

// [AUTO] and [IDIOT] as the links use them; the defaults are the keys'
// defaults.
struct LinkSettings {
  // The bounds of the adaptive window (automatic mode).
  int32_t maxMaxFrame = 7;
  int32_t minMaxFrame = 1;
  // Per on-air speed class: the timer bases of automatic mode and the
  // hold-off after answering a supervisory frame.
  struct Speed {
    int32_t maxTime, frameTime, frack, holdOff;
  };
  Speed speeds[kSpeedClasses] = {
      {300, 42, 80, 10}, {150, 20, 80, 10}, {150, 20, 80, 8}, {80, 10, 40, 5}, {70, 10, 30, 5}};
};

struct LinkTiming {
  bool automatic = false;
  int32_t window = 1;                  // the window to start with, 1 to 7
  int32_t maxWindow = kMaxLinkWindow;  // bounds of the adaptive window
  int32_t minWindow = 1;
  int32_t frack[kFrackEntries] = {0};  // T1 after a burst of k+1 frames
  int32_t responseTime = 0;            // delay of an answer to a frame without P
  int32_t holdOff = 10;                // silence after answering a supervisory frame

  // Manual mode: every FRACK entry is the port's TIMER1, the response time
  // its TIMER2 and the window its MAXFRAME. Automatic mode (the port's AUTO
  // when the link is made): the window starts at the largest, the FRACK
  // entries and the response time come from the speed table. The hold-off
  // is the speed's in both. A speed class outside 0 to 4 counts as 1200
  // baud.
  static LinkTiming of(const LiveParams& port, bool automatic, const LinkSettings& settings);
};

// A window as links take it: 1 to 7.
int32_t clampLinkWindow(int64_t w);

}  // namespace kvx
