// The one random source of a simulated channel.
//
// Every random decision of the channel (a persistence draw, a lost frame)
// comes from one generator seeded once, so a run is repeated exactly by
// giving the same seed and the same inputs. The generator is written out
// here rather than taken from the standard library because the standard
// distributions differ between library implementations.
#pragma once

#include <cstdint>

namespace kvx::sim {

class SimRandom {
 public:
  explicit SimRandom(uint64_t seed = 1) { reseed(seed); }

  void reseed(uint64_t seed) {
    // splitmix64 spreads a small seed over the whole state, which must not
    // be all zero.
    for (uint64_t& w : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }

  // xoshiro256**.
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // A byte 0..255, as a TNC draws for its persistence test.
  uint8_t byte() { return uint8_t(next() >> 56); }
  // Uniform in [0, 1).
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

}  // namespace kvx::sim
