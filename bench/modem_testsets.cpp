// modem_testsets: the recordings the receiver comparison decodes
// (bench/modem_compare.sh), made from a fixed seed so that every run and
// every machine measures the same audio.
//
// The transmitter here is its own: bit stuffing, frame check, NRZI and the
// tones are written again in floating point rather than taken from the
// modem, so that a fault shared by our modulator and our receiver cannot
// hide, and so that tones, bit rate and level can be set freely. The
// channel effects are those a radio puts on the audio: white noise,
// de-emphasis (2200 Hz below 1200 Hz, as an FM receiver delivers it) and
// pre-emphasis (the other way), low and clipped levels, tones off their
// frequencies, and a sound card clock off its rate (tones and bit rate off
// together).
//
// Usage: modem_testsets DIR
// writes DIR/NAME.wav and DIR/NAME.txt (the frames sent, one monitor-style
// line each) for every set, DIR/sets.txt (the set names in order) and
// DIR/noise.wav (30 minutes of white noise, for false frames).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/audio/wave_file.h"

namespace {

constexpr double kRate = 9600;

// ---- a transmitter of its own ----

uint16_t crc(const std::vector<uint8_t>& b) {
  uint16_t c = 0xFFFF;
  for (uint8_t x : b) {
    c ^= x;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0x8408) : uint16_t(c >> 1);
  }
  return uint16_t(~c);
}

void address(std::vector<uint8_t>& f, const char* call, int ssid, bool last) {
  for (int i = 0; i < 6; ++i) {
    const char c = *call ? *call++ : ' ';
    f.push_back(uint8_t(c << 1));
  }
  f.push_back(uint8_t(0x60 | ssid << 1 | (last ? 1 : 0)));
}

// A UI frame QQ1AAA-n > QQ2BBB with a text.
std::vector<uint8_t> uiFrame(int ssid, const std::string& text) {
  std::vector<uint8_t> f;
  address(f, "QQ2BBB", 0, false);
  address(f, "QQ1AAA", ssid, true);
  f.push_back(0x03);
  f.push_back(0xF0);
  f.insert(f.end(), text.begin(), text.end());
  return f;
}

// The bits on the line for one transmission: flags, the stuffed frame with
// its FCS, flags.
std::vector<int> lineBits(const std::vector<uint8_t>& frame, int delayFlags, int tailFlags) {
  std::vector<int> bits;
  auto flag = [&] {
    for (int k = 0; k < 8; ++k) bits.push_back((0x7E >> k) & 1);
  };
  for (int i = 0; i < delayFlags; ++i) flag();
  std::vector<uint8_t> all = frame;
  const uint16_t fcs = crc(frame);
  all.push_back(uint8_t(fcs));
  all.push_back(uint8_t(fcs >> 8));
  int ones = 0;
  for (uint8_t b : all) {
    for (int k = 0; k < 8; ++k) {
      const int bit = (b >> k) & 1;
      bits.push_back(bit);
      ones = bit ? ones + 1 : 0;
      if (ones == 5) {
        bits.push_back(0);
        ones = 0;
      }
    }
  }
  for (int i = 0; i < tailFlags; ++i) flag();
  return bits;
}

struct Tx {
  double mark = 1200, space = 2200, baud = 1200;
};

// Phase-continuous AFSK at unit amplitude, NRZI (a 0 changes the tone).
void modulate(const std::vector<int>& bits, const Tx& tx, std::vector<double>& out) {
  double phase = 0, t = 0;
  int tone = 0;  // 0 mark, 1 space
  const double perSample = tx.baud / kRate;
  for (int bit : bits) {
    if (!bit) tone ^= 1;
    const double f = tone ? tx.space : tx.mark;
    for (; t < 1; t += perSample) {
      out.push_back(std::sin(phase));
      phase += 2 * M_PI * f / kRate;
      if (phase > 2 * M_PI) phase -= 2 * M_PI;
    }
    t -= 1;
  }
}

// ---- the channel ----

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return double(next() >> 11) / 9007199254740992.0; }
  double gaussian() {
    double u = uniform();
    while (u < 1e-300) u = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * uniform());
  }
};

// A first-order section (bilinear): low-pass (de-emphasis) or high-pass
// (pre-emphasis) with its corner at fc, applied `order` times.
struct Tilt {
  bool lowPass = true;
  int order = 0;
  double fc = 1000;

  // The digital filter's gain: the bilinear transform maps f to the
  // analog frequency tan(pi f / rate).
  double gainAt(double f) const {
    const double r = std::tan(M_PI * f / kRate) / std::tan(M_PI * fc / kRate);
    const double one = lowPass ? 1 / std::sqrt(1 + r * r) : r / std::sqrt(1 + r * r);
    return std::pow(one, order);
  }
  // The corner that puts 2200 Hz `db` below (low-pass) or above
  // (high-pass) 1200 Hz.
  static Tilt of(double db) {
    Tilt t;
    if (db == 0) return t;
    t.lowPass = db < 0;
    const double want = std::fabs(db);
    // Each section gives at most about 4 dB, with its corner well inside
    // the band.
    t.order = int(std::ceil(want / 4));
    double lo = 10, hi = 4700;
    for (int i = 0; i < 100; ++i) {
      t.fc = std::sqrt(lo * hi);
      const double got = 20 * std::log10(t.lowPass ? t.gainAt(1200) / t.gainAt(2200)
                                                   : t.gainAt(2200) / t.gainAt(1200));
      // The difference shrinks as the corner moves away from the band.
      if ((got > want) == t.lowPass)
        lo = t.fc;
      else
        hi = t.fc;
    }
    return t;
  }
  void apply(std::vector<double>& x) const {
    if (order == 0) return;
    const double k = std::tan(M_PI * fc / kRate);
    // y = b0 x + b1 x1 - a1 y1
    const double norm = 1 / (1 + k);
    const double b0 = lowPass ? k * norm : norm, b1 = lowPass ? k * norm : -norm;
    const double a1 = (k - 1) * norm;
    for (int o = 0; o < order; ++o) {
      double x1 = 0, y1 = 0;
      for (double& v : x) {
        const double y = b0 * v + b1 * x1 - a1 * y1;
        x1 = v;
        y1 = y;
        v = y;
      }
    }
  }
};

struct Set {
  std::string name;
  double snrDb = 200;   // tone power over noise power in the whole band
  double tiltDb = 0;    // 2200 Hz against 1200 Hz: below 0 de-emphasis
  double levelDb = -6;  // peak of the stronger tone, dB below full scale
  double offsetHz = 0;  // both tones moved
  double skew = 0;      // tones and bit rate off by this share
};

std::vector<Set> sets() {
  std::vector<Set> s;
  s.push_back({"clean"});
  for (double snr : {9.0, 7.0, 5.0, 3.0})
    s.push_back({"white_" + std::to_string(int(snr)) + "dB", snr});
  for (double tilt : {3.0, 6.0, 10.0}) {
    const std::string t = std::to_string(int(tilt));
    s.push_back({"deemph_" + t + "dB", 200, -tilt});
    // Noise where the weaker tone starts to fail.
    const double snr = tilt < 4 ? 7 : tilt < 8 ? 9 : 12;
    s.push_back({"deemph_" + t + "dB_noise", snr, -tilt});
    s.push_back({"preemph_" + t + "dB", 200, tilt});
    s.push_back({"preemph_" + t + "dB_noise", snr, tilt});
  }
  s.push_back({"level_-40dBFS", 200, 0, -40});
  s.push_back({"level_-48dBFS", 200, 0, -48});
  s.push_back({"level_-48dBFS_noise", 10, 0, -48});
  s.push_back({"clipped_6dB", 20, 0, 6});
  s.push_back({"clipped_12dB", 20, 0, 12});
  for (double off : {-100.0, -50.0, 50.0, 100.0})
    s.push_back({"offset_" + std::string(off > 0 ? "+" : "") + std::to_string(int(off)) + "Hz", 7,
                 0, -6, off});
  for (double sk : {-0.02, -0.01, 0.01, 0.02})
    s.push_back({"skew_" + std::string(sk > 0 ? "+" : "") + std::to_string(int(sk * 100)) + "pct",
                 7, 0, -6, 0, sk});
  return s;
}

constexpr int kFramesPerSet = 100;

bool writeWav(const std::string& path, const std::vector<double>& x) {
  std::vector<int16_t> s(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double v = std::lround(x[i]);
    s[i] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
  return kvx::wav::writeFile(path, s.data(), s.size(), kvx::WaveFormat{9600, 1, 16});
}

bool makeSet(const Set& set, int index, const std::string& dir) {
  Rng rng{uint64_t(1000 + index)};
  Tx tx;
  tx.mark = (1200 + set.offsetHz) * (1 + set.skew);
  tx.space = (2200 + set.offsetHz) * (1 + set.skew);
  tx.baud = 1200 * (1 + set.skew);
  const Tilt tilt = Tilt::of(set.tiltDb);
  // The stronger tone after the tilt sits at the set's level.
  const double strongest =
      std::max(tilt.order ? tilt.gainAt(tx.mark) : 1.0, tilt.order ? tilt.gainAt(tx.space) : 1.0);
  const double peak = 32767 * std::pow(10, set.levelDb / 20) / strongest;
  std::vector<double> audio;
  std::string listing;
  for (int i = 0; i < kFramesPerSet; ++i) {
    // Texts of about 30 to 230 characters, each frame told apart by its
    // number.
    char head[64];
    std::snprintf(head, sizeof head, "%s frame %03d ", set.name.c_str(), i);
    std::string text = head;
    const size_t len = text.size() + 8 + rng.next() % 193;
    while (text.size() < len) text.push_back(char('a' + rng.next() % 26));
    const int ssid = int(rng.next() % 16);
    listing +=
        "QQ1AAA" + (ssid ? "-" + std::to_string(ssid) : std::string()) + ">QQ2BBB:" + text + "\n";
    std::vector<double> burst;
    const size_t gap = size_t(kRate * (0.2 + 0.2 * rng.uniform()));
    burst.assign(gap, 0.0);
    modulate(lineBits(uiFrame(ssid, text), 30, 5), tx, burst);
    burst.resize(burst.size() + gap, 0.0);
    tilt.apply(burst);
    for (double& v : burst) v *= peak;
    audio.insert(audio.end(), burst.begin(), burst.end());
  }
  if (set.snrDb < 150) {
    // Tone power measured where the tones are, noise over the whole band.
    double power = 0;
    size_t n = 0;
    for (double v : audio)
      if (v != 0) {
        power += v * v;
        ++n;
      }
    const double sigma = std::sqrt(power / double(n ? n : 1) / std::pow(10, set.snrDb / 10));
    for (double& v : audio) v += sigma * rng.gaussian();
  }
  std::FILE* f = std::fopen((dir + "/" + set.name + ".txt").c_str(), "w");
  if (!f) return false;
  std::fputs(listing.c_str(), f);
  std::fclose(f);
  return writeWav(dir + "/" + set.name + ".wav", audio);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "Usage: modem_testsets DIR\n"
      "Writes the recordings that bench/modem_compare.sh decodes into DIR (which\n"
      "must exist), one WAV file per set with the frames it holds beside it.\n";
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  const std::string dir = argv[1];
  std::string names;
  int index = 0;
  for (const Set& s : sets()) {
    if (!makeSet(s, index++, dir)) {
      std::fprintf(stderr, "modem_testsets: cannot write %s in %s\n", s.name.c_str(), dir.c_str());
      return 1;
    }
    names += s.name + "\n";
  }
  std::FILE* f = std::fopen((dir + "/sets.txt").c_str(), "w");
  if (!f) return 1;
  std::fputs(names.c_str(), f);
  std::fclose(f);
  // Half an hour of white noise at a tenth of full scale.
  Rng rng{7};
  std::vector<double> noise(size_t(kRate * 1800));
  for (double& v : noise) v = 3277 * rng.gaussian();
  return writeWav(dir + "/noise.wav", noise) ? 0 : 1;
}
