// Holds a sound device to real time.
//
// A sound card takes and gives samples at its own rate: a capture read
// waits for them, a playback write waits for room. Some devices do not:
// ALSA's null device answers every read and takes every write at once, so
// the audio thread that serves it would spin at full speed. The pacer
// counts the samples a device has moved since it last caught up with the
// clock and says how long to wait before moving more, once they run ahead
// of the clock by more than the slack. A sound card is never further ahead
// than its buffer, which the slack covers, so the pacer never holds a real
// card back; a pause (nothing moved for a while) starts the count afresh,
// so no burst is allowed after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

class WavePacer {
 public:
  WavePacer(uint32_t sampleRate, int64_t slackNs) : rate_(sampleRate), slackNs_(slackNs) {}

  // n samples were moved at nowNs: gives the nanoseconds to wait before
  // moving more (0 for none).
  int64_t moved(size_t n, int64_t nowNs) {
    if (!started_ || nowNs > dueNs()) {
      // First use, or the device has played or recorded everything it was
      // given: its time starts now.
      started_ = true;
      startNs_ = nowNs;
      samples_ = 0;
    }
    samples_ += n;
    const int64_t ahead = dueNs() - nowNs - slackNs_;
    return ahead > 0 ? ahead : 0;
  }
  void restart() { started_ = false; }

 private:
  // When the samples counted would have sounded.
  int64_t dueNs() const { return startNs_ + int64_t(samples_ * 1000000000ull / rate_); }

  uint32_t rate_;
  int64_t slackNs_;
  bool started_ = false;
  int64_t startNs_ = 0;
  uint64_t samples_ = 0;
};

}  // namespace kvx
