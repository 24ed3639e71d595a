/*
 * Turns real clock readings into simulated time by subtracting the stall time gathered in lost_.
 */
#include "tools/kvxsim/stall_clock.h"

#include <algorithm>

namespace kvx::sim {

SimTime StallClock::at(SimTime real, SimTime expectedWait) {
  SimTime t = real - lost_;
  if (!started_) {
    started_ = true;
    last_ = t;
    return t;
  }
  const SimTime allowed = std::max<SimTime>(expectedWait, 0) + margin_;
  if (t - last_ > allowed) {
    // With a 100 ms margin, going from 7 s to 9 s after a 5 ms wait allows 105 ms and adds 1895 ms
    // here.
    lost_ += t - last_ - allowed;
    t = last_ + allowed;
  }
  last_ = std::max(t, last_);
  return last_;
}

}  // namespace kvx::sim
