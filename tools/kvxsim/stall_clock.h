// Simulated time read off a real clock, for kvxsim's event loop.
//
// Simulated time follows the real one, except across a stall: when the
// process was not scheduled for much longer than it meant to wait, every
// timer of the simulated stations that fell due meanwhile would run out
// at once on waking, before the bytes that came from the engines in that
// time are read, and a poll the engine answered in time would count as
// unanswered. What a gap lasts beyond the wait asked for and a margin is
// therefore not simulated: the simulation pauses as its process did, and
// its time stays behind the real clock by that much from then on.
#pragma once

#include "tools/kvxsim/channel.h"

namespace kvx::sim {

class StallClock {
 public:
  explicit StallClock(SimTime margin = 100 * kMillis) : margin_(margin) {}
  // The simulated time for a reading of the real clock (real, from any
  // fixed origin), taken at most expectedWait after the previous reading
  // (the time a poll was given; 0 between readings of one pass). Never
  // earlier than the previous one.
  SimTime at(SimTime real, SimTime expectedWait = 0);
  // Real time left out so far.
  SimTime paused() const { return lost_; }

 private:
  SimTime margin_;
  SimTime last_ = 0, lost_ = 0;
  bool started_ = false;
};

}  // namespace kvx::sim
