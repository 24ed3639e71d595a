#include "engine/ports/soundcard_dsp.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kvx::afsk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomFrame(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes f(n);
  for (uint8_t& b : f) b = uint8_t(rng());
  return f;
}

// Runs samples through the demodulator and the HDLC receiver and gives the
// frames that passed (without FCS).
std::vector<Bytes> receive(const std::vector<int16_t>& s) {
  Demodulator d;
  HdlcReceiver h;
  std::vector<Bytes> out;
  d.process(s.data(), s.size(), [&](uint8_t bit) {
    if (h.bit(bit)) out.emplace_back(h.frame(), h.frame() + h.length());
  });
  return out;
}

// A KISS data frame (command byte 0) for transmission().
Bytes kissData(const Bytes& f) {
  Bytes k(f.size() + 1, 0);
  std::copy(f.begin(), f.end(), k.begin() + 1);
  return k;
}

// Bits of whole bytes, least significant first.
std::vector<uint8_t> bitsOf(const Bytes& bytes) {
  std::vector<uint8_t> bits;
  for (uint8_t b : bytes)
    for (int k = 0; k < 8; ++k) bits.push_back((b >> k) & 1);
  return bits;
}

// The stuffed HDLC bytes of a frame, flags included.
Bytes hdlc(const Bytes& f) {
  Bytes out(hdlcEncodedMax(f.size() * 2));
  Bytes esc;
  for (uint8_t b : f) {
    if (b == 192 || b == 219) {
      esc.push_back(219);
      esc.push_back(b == 192 ? 220 : 221);
    } else {
      esc.push_back(b);
    }
  }
  out.resize(hdlcEncodeKiss(esc.data(), esc.size(), out.data(), out.size()));
  return out;
}

TEST(AfskFcs, CheckValueAndResidue) {
  const Bytes msg{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const uint16_t fcs = fcsOf(msg.data(), msg.size());
  EXPECT_EQ(fcs, 0x906E);
  Bytes withFcs = msg;
  withFcs.push_back(uint8_t(fcs));
  withFcs.push_back(uint8_t(fcs >> 8));
  uint16_t reg = kFcsInit;
  for (uint8_t b : withFcs) reg = fcsUpdate(reg, b);
  EXPECT_EQ(reg, kFcsGood);
}

TEST(AfskModem, FramesOfEverySizeRoundTrip) {
  // 14 bytes is the shortest frame kept (16 with its FCS); frames carry
  // every byte value, FEND and FESC included.
  for (size_t n : {14u, 15u, 16u, 17u, 31u, 64u, 100u, 127u, 200u, 256u, 300u, 329u, 330u}) {
    Bytes f = randomFrame(n, uint32_t(n));
    f[n / 2] = 192;
    f[n / 3] = 219;
    const auto got = receive(transmission({kissData(f)}, 18, 7));
    ASSERT_EQ(got.size(), 1u) << n;
    EXPECT_EQ(got[0], f) << n;
  }
}

TEST(AfskModem, HeavilyStuffedFramesRoundTrip) {
  // All ones: a stuffed 0 after every five; no six ones ever appear
  // between the flags.
  const Bytes ones(40, 0xFF);
  const Bytes coded = hdlc(ones);
  const auto bits = bitsOf(Bytes(coded.begin() + 2, coded.end() - 2));
  int run = 0, worst = 0;
  for (size_t i = 8; i + 8 < bits.size(); ++i) {
    run = bits[i] ? run + 1 : 0;
    worst = std::max(worst, run);
  }
  EXPECT_EQ(worst, 5);
  const auto got = receive(transmission({kissData(ones), kissData(Bytes(20, 0x7E))}, 4, 4));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], ones);
  EXPECT_EQ(got[1], Bytes(20, 0x7E));
}

TEST(AfskModem, ShortestFrameIsSixteenBytesWithFcs) {
  const auto got =
      receive(transmission({kissData(randomFrame(13, 1)), kissData(randomFrame(14, 2))}, 8, 4));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], randomFrame(14, 2));
}

TEST(AfskHdlc, LongestFrameIsKeptOneLongerIsDropped) {
  // 2051 bytes with FCS are kept; 2052 are not, and the next frame is
  // unharmed.
  for (size_t n : {2049u, 2050u}) {
    HdlcReceiver h;
    const Bytes big = randomFrame(n, 3), small = randomFrame(20, 4);
    Bytes stream = hdlc(big);
    const Bytes tail = hdlc(small);
    stream.insert(stream.end(), tail.begin(), tail.end());
    std::vector<Bytes> got;
    for (uint8_t b : bitsOf(stream))
      if (h.bit(b)) got.emplace_back(h.frame(), h.frame() + h.length());
    if (n == 2049) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0], big);
    } else {
      ASSERT_EQ(got.size(), 1u);
    }
    EXPECT_EQ(got.back(), small);
  }
}

TEST(AfskHdlc, SevenOnesAbortTheFrameAndTheNextFlagStartsANewOne) {
  const Bytes a = randomFrame(30, 5), b = randomFrame(30, 6);
  const Bytes ca = hdlc(a), cb = hdlc(b);
  std::vector<uint8_t> bits = bitsOf(Bytes(ca.begin(), ca.begin() + 12));  // flags, part of a
  bits.insert(bits.end(), 7, 1);                                           // abort
  const auto rest = bitsOf(Bytes(ca.begin() + 12, ca.end()));              // the rest of a
  bits.insert(bits.end(), rest.begin(), rest.end());
  const auto bb = bitsOf(cb);
  bits.insert(bits.end(), bb.begin(), bb.end());
  HdlcReceiver h;
  std::vector<Bytes> got;
  for (uint8_t bit : bits)
    if (h.bit(bit)) got.emplace_back(h.frame(), h.frame() + h.length());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], b);
}

TEST(AfskHdlc, CorruptedFrameFailsItsFcs) {
  const Bytes f = randomFrame(40, 7);
  Bytes coded = hdlc(f);
  coded[10] ^= 0x10;
  HdlcReceiver h;
  int good = 0;
  for (uint8_t b : bitsOf(coded)) good += h.bit(b);
  EXPECT_EQ(good, 0);
}

TEST(AfskDemodulator, CarrierDetectFollowsTheSignal) {
  Demodulator d;
  auto ignore = [](uint8_t) {};
  // Silence: no carrier.
  std::vector<int16_t> quiet(4800, 0);
  d.process(quiet.data(), quiet.size(), ignore);
  EXPECT_FALSE(d.dcd());
  // A busy channel: frames of data back to back.
  std::vector<Bytes> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(kissData(randomFrame(60, 10 + i)));
  const auto sig = transmission(frames, 10, 4);
  d.process(sig.data(), sig.size() / 2, ignore);
  EXPECT_TRUE(d.dcd());
  // White noise is not a carrier.
  std::mt19937 rng(1);
  std::normal_distribution<double> g(0, 8000);
  std::vector<int16_t> noise(9600);
  for (int16_t& s : noise) s = int16_t(std::clamp(g(rng), -32767.0, 32767.0));
  d.process(noise.data(), noise.size(), ignore);
  EXPECT_FALSE(d.dcd());
}

TEST(AfskDemodulator, BlockBoundariesDoNotMatter) {
  // The filter history carries over between calls: odd-sized blocks
  // decode the same frames as one call.
  const Bytes f = randomFrame(120, 9);
  const auto sig = transmission({kissData(f)}, 10, 4);
  Demodulator d;
  HdlcReceiver h;
  std::vector<Bytes> got;
  for (size_t at = 0; at < sig.size();) {
    const size_t n = std::min<size_t>(1 + (at * 7) % 1500, sig.size() - at);
    d.process(sig.data() + at, n, [&](uint8_t bit) {
      if (h.bit(bit)) got.emplace_back(h.frame(), h.frame() + h.length());
    });
    at += n;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], f);
}

}  // namespace
}  // namespace kvx::afsk
