/*
 * Lays modem transmissions one after another in seeded Gaussian noise. One generator runs through
 * the whole channel, so a change in an early burst's length shifts the noise of the later ones.
 */
#include "engine/ports/soundcard_signal.h"

#include <cmath>

#include "engine/ports/soundcard_dsp.h"

namespace kvx::afsk {

uint64_t NoiseSource::next() {
  // splitmix64
  uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double NoiseSource::uniform() {
  // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53, never 1.
  return double(next() >> 11) * (1.0 / 9007199254740992.0);
}

double NoiseSource::gaussian() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  // Box-Muller: two uniforms give two independent normals.
  double u = uniform();
  while (u <= 1e-300) u = uniform();
  const double v = uniform();
  const double r = std::sqrt(-2.0 * std::log(u));
  spare_ = r * std::sin(2 * M_PI * v);
  haveSpare_ = true;
  return r * std::cos(2 * M_PI * v);
}

std::vector<int16_t> noisyChannel(const std::vector<ChannelBurst>& bursts, uint64_t seed,
                                  double amplitude, size_t gapSamples) {
  NoiseSource noise(seed);
  std::vector<int16_t> out;
  auto put = [&](double v) {
    // Clamped before the cast, which could not hold a value such as 40000.
    const double c = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
    out.push_back(int16_t(std::lround(c)));
  };
  for (const ChannelBurst& b : bursts) {
    // Tone power amplitude^2 / 2 over noise power sigma^2.
    const double sigma = amplitude / std::sqrt(2.0 * std::pow(10.0, b.snrDb / 10.0));
    const std::vector<int16_t> tx = transmission(b.frames, 10, 4);
    for (size_t i = 0; i < gapSamples; ++i) put(sigma * noise.gaussian());
    // A sample of 32767 becomes amplitude; at 12000 and 10 dB, sigma is about 2683.
    for (int16_t s : tx) put(s * (amplitude / 32767.0) + sigma * noise.gaussian());
    // Neighbouring bursts thus lie 2 * gapSamples apart, with the noise level changing halfway.
    for (size_t i = 0; i < gapSamples; ++i) put(sigma * noise.gaussian());
  }
  return out;
}

}  // namespace kvx::afsk
