#include "tools/kvxsim/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kvxsim/airtime.h"

namespace kvx::sim {
namespace {

TEST(Airtime, FcsAndStuffedBitsMatchHdlc) {
  const std::string check = "123456789";
  EXPECT_EQ(ax25Fcs(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x906E);

  struct Case {
    std::vector<uint8_t> frame;
    uint64_t bits;
  };
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  const Case cases[] = {
      {{0x00}, 40},                           // flags, byte, FCS 0xF078: one stuffed bit
      {std::vector<uint8_t>(10, 0xFF), 128},  // 80 ones: 16 stuffed, FCS without stuffing
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 104},
      {all, 2114},
  };
  for (const Case& c : cases) EXPECT_EQ(hdlcBits(c.frame.data(), c.frame.size()), c.bits);
  EXPECT_EQ(bitsToMicros(1200, 1200), kSeconds);
  EXPECT_EQ(bitsToMicros(1, 3), 333334);  // rounded up
}

// A recording of what went over the air and what each node heard.
struct Recorder {
  struct Heard {
    int node;
    SimTime at;
    std::vector<uint8_t> frame;
  };
  std::vector<AirFrame> air;
  std::vector<std::vector<uint8_t>> airData;
  std::vector<Heard> heard;
};

struct Fixture {
  explicit Fixture(ChannelConfig cfg, int nodes = 2) : ch(cfg) {
    for (int i = 0; i < nodes; ++i) {
      ch.addNode("N" + std::to_string(i), [this, i](const uint8_t* f, size_t n) {
        rec.heard.push_back({i, ch.now(), std::vector<uint8_t>(f, f + n)});
      });
    }
    ch.onFrame = [this](const AirFrame& f) {
      rec.air.push_back(f);
      rec.airData.emplace_back(f.data, f.data + f.size);
    };
  }
  void send(int node, size_t len, uint8_t fill = 0x55) {
    std::vector<uint8_t> f(len, fill);
    ASSERT_TRUE(ch.send(node, f.data(), f.size()));
  }
  void runAll() {
    for (int guard = 0; ch.nextEventTime() != kNever && guard < 1000000; ++guard)
      ch.runUntil(ch.nextEventTime());
  }
  Channel ch;
  Recorder rec;
};

ChannelConfig fast(int64_t bitRate = 1200, SimTime dcd = 10 * kMillis) {
  ChannelConfig c;
  c.bitRate = bitRate;
  c.dcdDelay = dcd;
  return c;
}

TEST(Channel, OneTransmissionTakesTxDelayAirtimeAndTxTail) {
  Fixture fx(fast());
  fx.ch.access(0) = {10, 255, 10, 2, false};
  fx.send(0, 100);
  const SimTime air = fx.ch.airtime(std::vector<uint8_t>(100, 0x55).data(), 100);
  EXPECT_EQ(air, bitsToMicros(834, 1200));  // 0x55 never stuffs; its FCS needs two
  fx.runAll();
  ASSERT_EQ(fx.rec.air.size(), 1u);
  EXPECT_EQ(fx.rec.air[0].start, 100 * kMillis);
  EXPECT_EQ(fx.rec.air[0].end, 100 * kMillis + air);
  ASSERT_EQ(fx.rec.heard.size(), 1u);
  EXPECT_EQ(fx.rec.heard[0].node, 1);
  EXPECT_EQ(fx.rec.heard[0].at, fx.rec.air[0].end);
  EXPECT_EQ(fx.rec.heard[0].frame, std::vector<uint8_t>(100, 0x55));
  EXPECT_EQ(fx.ch.stats().busyTime, 100 * kMillis + air + 20 * kMillis);
  EXPECT_EQ(fx.ch.stats().keyUps, 1u);
}

TEST(Channel, QueuedFramesGoOutInOneTransmissionAndLateOnesInTheNext) {
  Fixture fx(fast());
  fx.ch.access(0) = {5, 255, 10, 3, false};
  fx.send(0, 20, 1);
  fx.send(0, 20, 2);
  // A third frame that arrives while the second is on the air joins it.
  fx.ch.runUntil(50 * kMillis + fx.ch.airtime(std::vector<uint8_t>(20, 1).data(), 20) + 1);
  fx.send(0, 20, 3);
  while (fx.rec.air.size() < 3) fx.ch.runUntil(fx.ch.nextEventTime());
  EXPECT_EQ(fx.rec.air[1].start, fx.rec.air[0].end);
  EXPECT_EQ(fx.rec.air[2].start, fx.rec.air[1].end);
  // One that arrives during the tail waits for the next key-up.
  const SimTime tailStart = fx.rec.air[2].end;
  fx.ch.runUntil(tailStart + 10 * kMillis);
  fx.send(0, 20, 4);
  fx.runAll();
  ASSERT_EQ(fx.rec.air.size(), 4u);
  EXPECT_EQ(fx.ch.stats().keyUps, 2u);
  EXPECT_EQ(fx.rec.air[3].start, tailStart + 30 * kMillis + 50 * kMillis);
}

TEST(Channel, CarrierSenseDefersUntilTheChannelIsClear) {
  Fixture fx(fast(), 3);
  fx.ch.access(0) = {10, 255, 10, 5, false};
  fx.ch.access(1) = {10, 255, 10, 5, false};
  fx.send(0, 200);
  fx.ch.runUntil(50 * kMillis);  // node 0 has keyed up and is heard
  fx.send(1, 50);
  fx.runAll();
  ASSERT_EQ(fx.rec.air.size(), 2u);
  EXPECT_FALSE(fx.rec.air[0].collided);
  EXPECT_FALSE(fx.rec.air[1].collided);
  const SimTime keyDown0 = fx.rec.air[0].end + 50 * kMillis;
  // Node 1 tried every slot (100 ms) from 50 ms; the first clear one was
  // the first at or after node 0's key-down.
  SimTime firstClear = 50 * kMillis;
  while (firstClear < keyDown0) firstClear += 100 * kMillis;
  EXPECT_EQ(fx.rec.air[1].start, firstClear + 100 * kMillis);
  EXPECT_EQ(fx.ch.stats().framesCollided, 0u);
  EXPECT_EQ(fx.rec.heard.size(), 4u);  // each frame reaches both other nodes
}

TEST(Channel, KeyingUpTogetherCollidesUnlessTheCarrierIsHeardAtOnce) {
  struct Case {
    SimTime dcd;
    bool fullDuplexSecond;
    SimTime secondAt;
    bool collide;
  };
  const Case cases[] = {
      {10 * kMillis, false, 0, true},              // both key up before either hears the other
      {10 * kMillis, false, 5 * kMillis, true},    // inside the carrier detect delay
      {10 * kMillis, false, 20 * kMillis, false},  // heard: the second one waits
      {0, false, 0, false},                        // an ideal carrier detect
      {0, true, 30 * kMillis, true},               // full duplex does not listen
  };
  for (const Case& c : cases) {
    Fixture fx(fast(1200, c.dcd), 3);
    fx.ch.access(0) = {2, 255, 10, 0, false};
    fx.ch.access(1) = {2, 255, 10, 0, c.fullDuplexSecond};
    fx.send(0, 40);
    fx.ch.runUntil(c.secondAt);
    fx.send(1, 40);
    fx.runAll();
    ASSERT_EQ(fx.rec.air.size(), 2u);
    EXPECT_EQ(fx.rec.air[0].collided, c.collide) << c.dcd << " " << c.secondAt;
    EXPECT_EQ(fx.rec.air[1].collided, c.collide);
    // Nobody hears a collided frame; a clean one reaches both others.
    EXPECT_EQ(fx.rec.heard.size(), c.collide ? 0u : 4u);
    EXPECT_EQ(fx.ch.stats().framesCollided, c.collide ? 2u : 0u);
  }
}

TEST(Channel, AnOverlappingPreambleOrTailSpoilsAFrame) {
  // Node 1's long preamble starts while node 0's frame is on the air and
  // ends after it: only node 0's frame is hit, node 1's own frame starts
  // on a clear channel.
  Fixture fx(fast(1200, 10 * kMillis), 3);
  fx.ch.access(0) = {0, 255, 10, 0, false};
  fx.ch.access(1) = {100, 255, 10, 0, true};
  fx.send(0, 10);
  fx.ch.runUntil(1 * kMillis);
  fx.send(1, 10);
  fx.runAll();
  ASSERT_EQ(fx.rec.air.size(), 2u);
  EXPECT_EQ(fx.rec.air[0].node, 0);
  EXPECT_TRUE(fx.rec.air[0].collided);
  EXPECT_FALSE(fx.rec.air[1].collided);
}

TEST(Channel, PersistenceIsTheChanceOfKeyingUpInASlot) {
  // With PERSIST 63 a node keys up in a slot with chance 64/256, so it
  // waits 3 slots on average; every start lies on its slot grid.
  Fixture fx(fast(1000000, 0));
  fx.ch.access(0) = {0, 63, 1, 0, false};
  const int kTrials = 4000;
  double slots = 0;
  for (int i = 0; i < kTrials; ++i) {
    const SimTime t0 = fx.ch.now();
    fx.send(0, 16);
    fx.runAll();
    const SimTime waited = fx.rec.air.back().start - t0;
    ASSERT_EQ(waited % (10 * kMillis), 0);
    slots += double(waited / (10 * kMillis));
  }
  EXPECT_NEAR(slots / kTrials, 3.0, 0.25);

  // PERSIST 0 still keys up: a drawn 0 is not above it (chance 1/256).
  Fixture rare(fast(1000000, 0));
  rare.ch.access(0) = {0, 0, 1, 0, false};
  slots = 0;
  for (int i = 0; i < 400; ++i) {
    const SimTime t0 = rare.ch.now();
    rare.send(0, 16);
    rare.runAll();
    ASSERT_EQ(rare.rec.air.size(), size_t(i + 1));
    slots += double((rare.rec.air.back().start - t0) / (10 * kMillis));
  }
  EXPECT_NEAR(slots / 400, 255.0, 40.0);

  Fixture always(fast(1000000, 0));
  always.ch.access(0) = {0, 255, 1, 0, false};
  for (int i = 0; i < 100; ++i) {
    const SimTime t0 = always.ch.now();
    always.send(0, 16);
    always.runAll();
    ASSERT_EQ(always.rec.air.back().start, t0);
  }
}

TEST(Channel, LossDropsFramesPerReceiverAtTheConfiguredRate) {
  for (double loss : {0.0, 30.0, 100.0}) {
    ChannelConfig cfg = fast(1000000, 0);
    cfg.lossPercent = loss;
    Fixture fx(cfg, 3);
    fx.ch.access(0) = {0, 255, 1, 0, false};
    const int kFrames = 5000;
    for (int i = 0; i < kFrames; ++i) fx.send(0, 20);
    fx.runAll();
    const auto s = fx.ch.stats();
    EXPECT_EQ(s.framesSent, uint64_t(kFrames));
    EXPECT_EQ(s.framesDelivered + s.framesLost, uint64_t(2 * kFrames));
    EXPECT_NEAR(double(s.framesLost) / (2 * kFrames), loss / 100, 0.02) << loss;
    EXPECT_EQ(fx.rec.heard.size(), s.framesDelivered);
  }
}

TEST(Channel, TheSameSeedRepeatsARunAndAnotherSeedDoesNot) {
  auto run = [](uint64_t seed) {
    ChannelConfig cfg = fast(9600, 5 * kMillis);
    cfg.seed = seed;
    cfg.lossPercent = 20;
    Fixture fx(cfg, 4);
    for (int n = 0; n < 4; ++n) fx.ch.access(n) = {3, 100, 2, 1, false};
    for (int round = 0; round < 30; ++round) {
      for (int n = 0; n < 4; ++n) fx.send(n, size_t(20 + 7 * n + round), uint8_t(n));
      fx.ch.runUntil(fx.ch.now() + 150 * kMillis);
    }
    fx.runAll();
    std::vector<std::tuple<int, SimTime, bool, int>> trace;
    for (const AirFrame& f : fx.rec.air)
      trace.emplace_back(f.node, f.start, f.collided, f.receivers);
    return trace;
  };
  const auto a = run(7);
  EXPECT_EQ(a.size(), 120u);
  EXPECT_EQ(a, run(7));
  EXPECT_NE(a, run(8));
}

TEST(Channel, BadFramesAndAZeroSlotTimeDoNotStallTheChannel) {
  Fixture fx(fast());
  uint8_t b = 0;
  EXPECT_FALSE(fx.ch.send(0, &b, 0));
  std::vector<uint8_t> huge(kMaxAirFrame + 1, 1);
  EXPECT_FALSE(fx.ch.send(0, huge.data(), huge.size()));
  EXPECT_FALSE(fx.ch.send(7, huge.data(), 10));
  EXPECT_EQ(fx.ch.stats().framesRefused, 3u);

  // Slot time 0 and persistence 0 while the other node holds the channel:
  // the waiting node polls every millisecond and still gets its turn.
  fx.ch.access(0) = {0, 255, 0, 0, false};
  fx.ch.access(1) = {0, 0, 0, 0, false};
  fx.send(0, 500);
  fx.ch.runUntil(20 * kMillis);
  fx.send(1, 10);
  fx.runAll();
  ASSERT_EQ(fx.rec.air.size(), 2u);
  EXPECT_GE(fx.rec.air[1].start, fx.rec.air[0].end);
  EXPECT_EQ(fx.ch.nextEventTime(), kNever);
}

}  // namespace
}  // namespace kvx::sim
