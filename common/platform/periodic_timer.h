// A periodic timer thread on steady-clock deadlines: the stand-in for the
// multimedia timer that drives the engine's protocol tick.
//
// Ticks fall on start + k * period; a callback that overruns its period
// makes the next tick come at once, and whole periods that were missed are
// skipped rather than fired in a burst. stop() returns only when no
// callback runs any more, so the owner may free what the callback uses.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kvx {

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Starts ticking every periodMs (at least 1). False if already running or
  // the thread cannot be had.
  bool start(int periodMs, std::function<void()> callback);
  // Stops and waits for a running callback to end. Safe to call from
  // inside the callback (it then returns without waiting for itself).
  void stop();
  bool running() const;

 private:
  void run();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
  std::function<void()> callback_;
  int periodMs_ = 0;
  bool stopping_ = false;
  bool running_ = false;
};

}  // namespace kvx
