#include "engine/ports/afsk_multi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "engine/ports/soundcard_signal.h"

namespace kvx::afsk {
namespace {

using Bytes = std::vector<uint8_t>;

struct Collect : FrameSink {
  std::vector<Bytes> frames;
  void frame(const uint8_t* p, size_t n) override { frames.emplace_back(p, p + n); }
};

std::vector<Bytes> receive(Receiver& r, const std::vector<int16_t>& s, size_t block = 512) {
  Collect c;
  for (size_t at = 0; at < s.size(); at += block)
    r.process(s.data() + at, std::min(block, s.size() - at), c);
  return c.frames;
}

// A UI frame with its KISS command byte first, told apart by n.
Bytes uiFrame(int n, size_t len) {
  Bytes f{0};
  const char* to = "QQ2BBB";
  const char* from = "QQ1AAA";
  for (int i = 0; i < 6; ++i) f.push_back(uint8_t(to[i] << 1));
  f.push_back(0x60);
  for (int i = 0; i < 6; ++i) f.push_back(uint8_t(from[i] << 1));
  f.push_back(0x61);
  f.push_back(0x03);
  f.push_back(0xF0);
  std::mt19937 rng{uint32_t(n)};
  while (f.size() < len) f.push_back(uint8_t(rng()));
  return f;
}

// The audio a receiver delivers: the tones tilted against each other by a
// first-order filter (tiltDb below 0: 2200 Hz weaker, as after an FM
// receiver's de-emphasis), the stronger tone's peak at `peak`, white noise
// at snrDb against it, and a DC offset.
// skew: a sender's sound card off its rate by this share (tones and bit
// rate together), made by reading the signal at that rate with linear
// interpolation.
struct Shape {
  double tiltDb = 0, peak = 12000, snrDb = 200, dc = 0, skew = 0;
};
std::vector<int16_t> channel(const std::vector<Bytes>& frames, const Shape& sh, uint64_t seed) {
  std::vector<double> x(960, 0.0);
  for (const Bytes& f : frames) {
    const auto tx = transmission({f}, 20, 4);
    x.insert(x.end(), tx.begin(), tx.end());
    x.insert(x.end(), 960, 0.0);
  }
  if (sh.tiltDb != 0) {
    // Low-pass (or high-pass) sections, about 4 dB each, whose corner
    // gives the tilt between the tones, found by bisection.
    const bool low = sh.tiltDb < 0;
    const int order = int(std::ceil(std::fabs(sh.tiltDb) / 4));
    auto gain = [&](double f, double fc) {
      const double r = std::tan(M_PI * f / 9600) / std::tan(M_PI * fc / 9600);
      return std::pow(low ? 1 / std::sqrt(1 + r * r) : r / std::sqrt(1 + r * r), order);
    };
    double lo = 50, hi = 4700, fc = 1000;
    for (int i = 0; i < 60; ++i) {
      fc = std::sqrt(lo * hi);
      const double got = 20 * std::log10(gain(2200, fc) / gain(1200, fc));
      if (got < sh.tiltDb)
        lo = fc;
      else
        hi = fc;
    }
    const double k = std::tan(M_PI * fc / 9600), norm = 1 / (1 + k);
    const double b0 = low ? k * norm : norm, b1 = low ? k * norm : -norm, a1 = (k - 1) * norm;
    for (int o = 0; o < order; ++o) {
      double x1 = 0, y1 = 0;
      for (double& v : x) {
        const double y = b0 * v + b1 * x1 - a1 * y1;
        x1 = v;
        y1 = v = y;
      }
    }
    const double strongest = std::max(gain(1200, fc), gain(2200, fc));
    for (double& v : x) v /= strongest;
  }
  if (sh.skew != 0) {
    std::vector<double> y;
    for (double at = 0; at + 1 < double(x.size()); at += 1 + sh.skew) {
      const size_t i = size_t(at);
      y.push_back(x[i] + (at - double(i)) * (x[i + 1] - x[i]));
    }
    x.swap(y);
  }
  NoiseSource noise(seed);
  const double sigma = sh.peak / std::sqrt(2 * std::pow(10, sh.snrDb / 10));
  std::vector<int16_t> out;
  for (double v : x) {
    const double s = v * sh.peak / 32767 + sh.dc + sigma * noise.gaussian();
    out.push_back(int16_t(std::lround(std::clamp(s, -32768.0, 32767.0))));
  }
  return out;
}

size_t matches(const std::vector<Bytes>& got, const std::vector<Bytes>& sent) {
  std::set<Bytes> want;
  for (const Bytes& f : sent) want.emplace(f.begin() + 1, f.end());
  size_t n = 0;
  for (const Bytes& g : got) n += want.count(g);
  return n;
}

TEST(MultiSlicerReceiver, DecodesAudioTheClassicReceiverMisses) {
  struct Case {
    const char* what;
    Shape shape;
    size_t classicAtMost;  // of 20
  };
  const Case cases[] = {
      {"de-emphasis 10 dB in noise", {-10, 12000, 14}, 10},
      {"pre-emphasis 10 dB in noise", {10, 12000, 14}, 10},
      {"-48 dBFS", {0, 130}, 0},
      {"-48 dBFS in noise", {0, 130, 14}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> sent;
    for (int i = 0; i < 20; ++i) sent.push_back(uiFrame(i, 40 + size_t(i) * 9));
    const auto audio = channel(sent, c.shape, 5);
    MultiSlicerReceiver multi;
    ClassicReceiver classic;
    const auto got = receive(multi, audio);
    EXPECT_EQ(matches(got, sent), sent.size()) << c.what;
    EXPECT_EQ(got.size(), matches(got, sent)) << c.what << ": a frame that was not sent";
    EXPECT_LE(matches(receive(classic, audio), sent), c.classicAtMost) << c.what;
  }
}

TEST(MultiSlicerReceiver, LevelAndOffsetExtremesDecode) {
  // Full scale and clipped hard, and a DC offset of a third of full scale:
  // the band-pass takes the offset, the tones survive the clipping.
  const Shape shapes[] = {{0, 32767}, {0, 120000, 30}, {0, 8000, 30, 10000}};
  std::vector<Bytes> sent;
  for (int i = 0; i < 5; ++i) sent.push_back(uiFrame(i, 60));
  for (const Shape& sh : shapes) {
    MultiSlicerReceiver r;
    const auto got = receive(r, channel(sent, sh, 2));
    EXPECT_EQ(got.size(), sent.size()) << sh.peak << " " << sh.dc;
    EXPECT_EQ(matches(got, sent), sent.size()) << sh.peak << " " << sh.dc;
  }
}

TEST(MultiSlicerReceiver, FollowsASenderWhoseClockIsOff) {
  // 2 % off over a frame of 250 bytes is 40 bits: a clock that only
  // chases each transition falls behind in the noise, one that learns the
  // rate stays in the middle of the bits.
  for (double skew : {-0.02, 0.02}) {
    std::vector<Bytes> sent;
    for (int i = 0; i < 12; ++i) sent.push_back(uiFrame(i, 250));
    MultiSlicerReceiver r;
    const auto got = receive(r, channel(sent, {0, 12000, 11, 0, skew}, 4));
    EXPECT_EQ(matches(got, sent), sent.size()) << skew;
    EXPECT_EQ(got.size(), matches(got, sent)) << skew;
  }
}

TEST(MultiSlicerReceiver, EachFrameIsReportedOnceHoweverManySlicersHearIt) {
  std::vector<Bytes> sent{uiFrame(1, 80), uiFrame(2, 80)};
  // The same frame again, three seconds later: a new transmission, reported
  // again.
  auto audio = channel(sent, {}, 1);
  const std::vector<int16_t> quiet(3 * 9600, 0);
  audio.insert(audio.end(), quiet.begin(), quiet.end());
  const auto again = channel({sent[0]}, {}, 2);
  audio.insert(audio.end(), again.begin(), again.end());
  MultiSlicerReceiver r;
  const auto got = receive(r, audio);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Bytes(sent[0].begin() + 1, sent[0].end()));
  EXPECT_EQ(got[1], Bytes(sent[1].begin() + 1, sent[1].end()));
  EXPECT_EQ(got[2], got[0]);
  uint32_t closed = 0;
  for (int k = 0; k < MultiSlicerReceiver::kSlicers; ++k) closed += r.slicerFrames(k);
  EXPECT_GT(closed, 3u * 5) << "clean frames are heard by many slicers";
  EXPECT_EQ(r.framesReported(), 3u);
}

TEST(MultiSlicerReceiver, NoiseAndSilenceGiveNoFramesAndNoCarrier) {
  // A minute each of white noise at three levels (the loudest clipped), and
  // silence with a DC offset.
  const double sigmas[] = {30, 3000, 40000, 0};
  for (double sigma : sigmas) {
    NoiseSource noise(uint64_t(sigma) + 1);
    std::vector<int16_t> s(60 * 9600);
    for (int16_t& v : s)
      v = int16_t(std::lround(
          std::clamp(sigma * noise.gaussian() + (sigma ? 0 : 5000), -32768.0, 32767.0)));
    MultiSlicerReceiver r;
    Collect c;
    size_t busy = 0, blocks = 0;
    for (size_t at = 0; at < s.size(); at += 96, ++blocks) {
      r.process(s.data() + at, 96, c);
      busy += r.dcd();
    }
    EXPECT_TRUE(c.frames.empty()) << sigma;
    EXPECT_LT(busy * 50, blocks) << sigma << ": carrier detect on noise";
  }
}

TEST(MultiSlicerReceiver, CarrierDetectLocksOnAFlagPreambleAndLetsGo) {
  // Two seconds of flags, then silence: busy within 100 ms and through the
  // rest of the preamble, quiet again soon after.
  const auto flags = transmission({}, 300, 0);
  std::vector<int16_t> s(flags.begin(), flags.end());
  s.insert(s.end(), 9600, 0);
  MultiSlicerReceiver r;
  Collect c;
  size_t busy = 0, blocks = 0;
  bool after = false;
  for (size_t at = 0; at + 96 <= s.size(); at += 96) {
    r.process(s.data() + at, 96, c);
    if (at >= 960 && at + 96 <= flags.size()) {
      ++blocks;
      busy += r.dcd();
    }
    if (at >= flags.size() + 2400) after = after || r.dcd();
  }
  EXPECT_EQ(busy, blocks);
  EXPECT_FALSE(after);
}

TEST(MultiSlicerReceiver, BlockSizesDoNotMatter) {
  std::vector<Bytes> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(uiFrame(i, 100));
  const auto audio = channel(sent, {0, 9000, 12}, 9);
  MultiSlicerReceiver one, odd;
  const auto whole = receive(one, audio, audio.size());
  Collect c;
  for (size_t at = 0, k = 0; at < audio.size(); ++k) {
    const size_t n = std::min<size_t>(1 + (k * 37) % 700, audio.size() - at);
    odd.process(audio.data() + at, n, c);
    at += n;
  }
  EXPECT_EQ(c.frames, whole);
  EXPECT_EQ(matches(whole, sent), sent.size());
}

TEST(MultiSlicerReceiver, AddressFieldChecks) {
  struct Case {
    std::vector<int> ends;  // address indexes whose end bit is set
    size_t extra;           // bytes after the addresses
    bool ok;
  };
  const Case cases[] = {
      {{1}, 2, true},      // two addresses, control and PID
      {{9}, 1, true},      // ten addresses
      {{0}, 8, false},     // one address
      {{}, 8, false},      // no end bit in ten addresses
      {{0, 1}, 2, false},  // the end mark on the first address
      {{1}, 0, false},     // no control byte
  };
  for (const Case& c : cases) {
    Bytes f(10 * 7 + c.extra, 0x40);
    for (int e : c.ends) f[size_t(e) * 7 + 6] |= 1;
    if (!c.ends.empty()) f.resize(size_t(c.ends.back()) * 7 + 7 + c.extra);
    EXPECT_EQ(wellFormedAddressField(f.data(), f.size()), c.ok) << c.ends.size() << " " << c.extra;
  }
}

TEST(ReceiverKind, NamesFromTheSettings) {
  EXPECT_EQ(receiverKindFromName("classic"), ReceiverKind::Classic);
  EXPECT_EQ(receiverKindFromName(" CLASSIC "), ReceiverKind::Classic);
  EXPECT_EQ(receiverKindFromName("Multi"), ReceiverKind::MultiSlicer);
  EXPECT_EQ(receiverKindFromName(""), ReceiverKind::MultiSlicer);
  EXPECT_EQ(receiverKindFromName("nonsense", ReceiverKind::Classic), ReceiverKind::Classic);
  EXPECT_STREQ(receiverKindName(ReceiverKind::Classic), "CLASSIC");
  EXPECT_STREQ(receiverKindName(receiverKindFromName(receiverKindName(ReceiverKind::MultiSlicer))),
               "MULTI");
}

}  // namespace
}  // namespace kvx::afsk
