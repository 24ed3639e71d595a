#include "tools/kvxsim/virtual_tnc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kvxsim/sim_random.h"
#include "tools/kvxsim/simulation.h"

namespace kvx::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes kissEncode(const Bytes& frame, kiss::Framing f = kiss::PLAIN) {
  Bytes out(kiss::kEncodeSize);
  out.resize(kiss::encode(frame.data(), frame.size(), f, out.data()));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An AX.25-shaped frame whose bytes include FEND and FESC.
Bytes airFrame(uint8_t tag) {
  Bytes f(20, tag);
  f[3] = kiss::FEND;
  f[9] = kiss::FESC;
  return f;
}

// What an engine writes when it opens a serial TNC port: the three text
// commands, then every KISS parameter.
Bytes engineStart() {
  return cat({text("\r"), text("KISS ON\r"), text("RESTART\r"), kissEncode({0x01, 7}),
              kissEncode({0x04, 3}), kissEncode({0x07, 0}), kissEncode({0x02, 200}),
              kissEncode({0x03, 2}), kissEncode({0x05, 1})});
}
const Bytes kExitFrame = {kiss::FEND, 0xFF, kiss::FEND, '\r'};

struct Pair {
  Pair(kiss::Framing f = kiss::PLAIN) : sim(ChannelConfig{}, 100 * kMillis) {
    a = &sim.addTnc("A", f);
    b = &sim.addTnc("B", f);
  }
  void host(VirtualTnc* t, const Bytes& bytes) { t->fromHost(bytes.data(), bytes.size()); }
  void settle() { sim.runUntil(sim.now() + 60 * kSeconds); }
  // The frames B's host got, decoded with the engine's own codec.
  std::vector<Bytes> hostFrames(VirtualTnc* t, kiss::Framing f = kiss::PLAIN) {
    std::vector<Bytes> out;
    kiss::Decoder d(f);
    d.decode(t->output().data(), t->output().size(),
             [&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); });
    return out;
  }
  Simulation sim;
  VirtualTnc* a;
  VirtualTnc* b;
};

TEST(VirtualTnc, TakesAnEngineStartFromEitherModeAndCarriesFramesBothWays) {
  for (bool fromCommandMode : {false, true}) {
    Pair p;
    if (fromCommandMode) {
      p.host(p.a, cat({kissEncode({0x01, 50}), kExitFrame}));
      ASSERT_EQ(p.a->mode(), VirtualTnc::Mode::Command);
    }
    p.host(p.a, engineStart());
    EXPECT_EQ(p.a->mode(), VirtualTnc::Mode::Kiss);
    const AccessParams& ap = p.a->access();
    EXPECT_EQ(ap.txDelay, 7);
    EXPECT_EQ(ap.txTail, 3);
    EXPECT_EQ(ap.persist, 200);
    EXPECT_EQ(ap.slotTime, 2);
    EXPECT_TRUE(ap.fullDuplex);
    EXPECT_EQ(p.a->counters().ignoredFrames, 0u);  // the text never reached the decoder

    Bytes f = airFrame(0x41);
    p.host(p.a, kissEncode(cat({{0x00}, f})));
    p.settle();
    EXPECT_EQ(p.a->counters().framesFromHost, 1u);
    auto got = p.hostFrames(p.b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], cat({{0x00}, f}));
    EXPECT_TRUE(p.a->output().empty());  // a TNC does not hear itself
  }
}

TEST(VirtualTnc, TheExitFrameLeavesKissAndTheCommandsBringItBack) {
  Pair p;
  p.host(p.b, kExitFrame);
  EXPECT_EQ(p.b->mode(), VirtualTnc::Mode::Command);
  // In command mode frames go neither way.
  p.host(p.b, kissEncode(cat({{0x00}, airFrame(1)})));
  p.host(p.a, kissEncode(cat({{0x00}, airFrame(2)})));
  p.settle();
  EXPECT_EQ(p.b->counters().framesFromHost, 0u);
  EXPECT_TRUE(p.b->output().empty());
  // "RESTART" alone, or "KISS ON" cut off by an overlong line, is not enough.
  p.host(p.b, text("RESTART\r"));
  p.host(p.b, cat({text("KISS ON"), Bytes(300, 'x'), text("\rRESET\r")}));
  EXPECT_EQ(p.b->mode(), VirtualTnc::Mode::Command);
  // Letter case, blanks and an escape in front do not matter; LF ends a line too.
  p.host(p.b, text("\x1b kiss   on\nreset\n"));
  EXPECT_EQ(p.b->mode(), VirtualTnc::Mode::Kiss);
  p.host(p.a, kissEncode(cat({{0x00}, airFrame(3)})));
  p.settle();
  auto got = p.hostFrames(p.b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1], 3);
}

TEST(VirtualTnc, FramesSplitAnywhereArriveWhole) {
  Pair p;
  Bytes f = airFrame(0x22);
  Bytes stream = cat({text("junk before the first frame"), kissEncode(cat({{0x00}, f})),
                      kissEncode(cat({{0x00}, f}))});
  for (uint8_t byte : stream) p.a->fromHost(&byte, 1);  // every FESC ends a batch
  p.settle();
  auto got = p.hostFrames(p.b);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], cat({{0x00}, f}));
  EXPECT_EQ(got[1], got[0]);
}

TEST(VirtualTnc, IgnoresWhatIsNotForItsPort) {
  Pair p;
  p.host(p.a, cat({
                  kissEncode(cat({{0x10}, airFrame(1)})),       // TNC port 1
                  kissEncode({0x0C, 1}),                        // an unknown command
                  kissEncode({0x01}),                           // a parameter without value
                  {kiss::FEND, 'R', 'E', 'S', 'E', 'T', '\r'},  // text glued to a frame
                  kissEncode(cat({{0x00}, airFrame(9)})),
              }));
  p.settle();
  EXPECT_EQ(p.a->counters().ignoredFrames, 4u);
  EXPECT_EQ(p.a->counters().framesFromHost, 1u);
  EXPECT_EQ(p.a->access().txDelay, 25);
  auto got = p.hostFrames(p.b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1], 9);
}

TEST(VirtualTnc, ChecksumFramingsBothWaysAndAPlainExitFrame) {
  for (kiss::Framing f : {kiss::XKISS, kiss::SMACK}) {
    Pair p(f);
    const uint8_t data = f == kiss::SMACK ? 0x80 : 0x00;
    Bytes frame = airFrame(5);
    Bytes good = kissEncode(cat({{data}, frame}), f);
    Bytes bad = good;
    bad[5] ^= 1;
    p.host(p.a, cat({bad, good, kissEncode({uint8_t(data | 0x01), 12}, f)}));
    p.settle();
    EXPECT_EQ(p.a->counters().framesFromHost, 1u) << f;
    EXPECT_EQ(p.a->access().txDelay, 12);
    // The host decodes what it gets with the same framing (bit 7 cleared).
    auto got = p.hostFrames(p.b, f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], cat({{0x00}, frame}));
    EXPECT_EQ(p.b->output(), kissEncode(cat({{data}, frame}), f));
    // The engine's exit frame carries no checksum.
    p.host(p.a, kExitFrame);
    EXPECT_EQ(p.a->mode(), VirtualTnc::Mode::Command);
  }
}

TEST(VirtualTnc, AHostThatDoesNotReadLosesFramesNotMemory) {
  ChannelConfig fastCfg;
  fastCfg.bitRate = 10000000;
  Simulation sim(fastCfg);
  VirtualTnc& a = sim.addTnc("A");
  VirtualTnc& b = sim.addTnc("B");
  Bytes big(2000, 0x33);
  big[0] = 0x00;
  Bytes enc = kissEncode(big);
  for (int i = 0; i < 300; ++i) a.fromHost(enc.data(), enc.size());
  sim.runUntil(60 * kSeconds);
  EXPECT_EQ(a.counters().framesFromHost, 300u);
  EXPECT_LE(b.output().size(), kMaxHostBacklog);
  EXPECT_GT(b.counters().framesDropped, 0u);
  EXPECT_EQ(b.counters().framesToHost + b.counters().framesDropped, 300u);
  // Reading makes room again; a new host starts clean.
  b.consumeOutput(b.output().size());
  a.fromHost(enc.data(), enc.size());
  sim.runUntil(120 * kSeconds);
  EXPECT_EQ(b.output(), enc);
  b.hostAttached();
  EXPECT_TRUE(b.output().empty());
}

TEST(VirtualTnc, RandomBytesNeverBreakIt) {
  // Whatever a host writes, the TNC stays within its buffers and keeps
  // working: a clean frame after the noise still goes out.
  SimRandom rng(42);
  for (int round = 0; round < 50; ++round) {
    Pair p;
    Bytes noise(4000);
    for (uint8_t& b : noise) {
      uint64_t r = rng.next();
      // Plenty of the bytes that matter to the parser.
      const uint8_t special[] = {kiss::FEND, kiss::FESC, kiss::TFEND, kiss::TFESC, 0xFF, '\r', 0};
      b = (r & 3) == 0 ? special[(r >> 8) % sizeof special] : uint8_t(r >> 16);
    }
    p.host(p.a, noise);
    p.host(p.a, cat({engineStart(), kissEncode(cat({{0x00}, airFrame(7)}))}));
    p.settle();
    ASSERT_EQ(p.a->mode(), VirtualTnc::Mode::Kiss);
    auto got = p.hostFrames(p.b);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), cat({{0x00}, airFrame(7)}));
  }
}

}  // namespace
}  // namespace kvx::sim
