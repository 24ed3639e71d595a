// Radio channels on paper: transmissions of the sound card modem laid out
// on a noisy channel, for test signals, the benchmark and tools. Everything
// is made from a seed with a generator of our own, so that a signal is the
// same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvx::afsk {

// A small, fast generator with a fixed sequence for a given seed.
class NoiseSource {
 public:
  explicit NoiseSource(uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint64_t next();
  double uniform();   // [0, 1)
  double gaussian();  // mean 0, deviation 1

 private:
  uint64_t s_;
  bool haveSpare_ = false;
  double spare_ = 0;
};

// One transmission on the channel: its frames (KISS data frames, command
// byte first) and the signal-to-noise ratio in dB (the tone's power over
// the noise's over the whole band).
struct ChannelBurst {
  std::vector<std::vector<uint8_t>> frames;
  double snrDb = 100;
};

// The channel: each burst sent with 10 delay flags and 4 tail flags at
// amplitude `amplitude`, in white noise of the burst's level that also
// fills gapSamples before and after it; clipped to 16 bits.
std::vector<int16_t> noisyChannel(const std::vector<ChannelBurst>& bursts, uint64_t seed,
                                  double amplitude = 12000, size_t gapSamples = 960);

}  // namespace kvx::afsk
