#include "tools/kvxsim/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/ax25_codec.h"
#include "tools/kvxsim/frame_text.h"
#include "tools/kvxsim/simulation.h"

namespace kvx::sim {
namespace {

// Short link timers in manual mode and a short TX delay: the tests are
// about what arrives, not about the default timing.
StationParams quick() {
  StationParams p;
  p.AUTO = 0;
  p.TIMER1 = 1;  // FRACK 100 ticks
  p.TIMER2 = 1;  // response time 10 ticks
  p.TXDELAY = 5;
  p.RETRIES = 10;
  return p;
}

struct Peers {
  explicit Peers(double loss = 0, uint64_t seed = 1, bool handToTnc = false)
      : sim(config(loss, seed)) {
    StationConfig ca;
    ca.call = "QQ1AA";
    ca.echo = false;
    ca.params = quick();
    ca.handToTnc = handToTnc;
    StationConfig cb;
    cb.call = "QQ9SIM";
    cb.welcome = "Welcome to QQ9SIM";
    cb.params = quick();
    cb.handToTnc = handToTnc;
    a = &sim.addStation(ca);
    b = &sim.addStation(cb);
    a->events.connected = [this](const std::string& r, bool in) {
      events.push_back("A connected " + r + (in ? " in" : " out"));
    };
    a->events.data = [this](const std::string&, const uint8_t* p, size_t n) {
      received.append(reinterpret_cast<const char*>(p), n);
    };
    a->events.ended = [this](const std::string& r, bool ro) {
      events.push_back("A ended " + r + (ro ? " retryout" : ""));
    };
    b->events.connected = [this](const std::string& r, bool in) {
      events.push_back("B connected " + r + (in ? " in" : " out"));
    };
    b->events.ended = [this](const std::string& r, bool ro) {
      events.push_back("B ended " + r + (ro ? " retryout" : ""));
    };
  }
  static ChannelConfig config(double loss, uint64_t seed) {
    ChannelConfig c;
    c.bitRate = 9600;
    c.lossPercent = loss;
    c.seed = seed;
    return c;
  }
  // Runs until pred holds, in steps of a second, for at most limit.
  bool runUntil(const std::function<bool()>& pred, SimTime limit = 3600 * kSeconds) {
    const SimTime end = sim.now() + limit;
    while (!pred()) {
      if (sim.now() >= end) return false;
      sim.runUntil(sim.now() + kSeconds);
    }
    return true;
  }
  Simulation sim;
  Station* a;
  Station* b;
  std::vector<std::string> events;
  std::string received;
};

std::string lines(int count, size_t len) {
  std::string all;
  for (int i = 0; i < count; ++i) {
    std::string l = "line " + std::to_string(i) + " ";
    while (l.size() < len - 1) l += char('a' + (l.size() + size_t(i)) % 26);
    all += l + "\r";
  }
  return all;
}

TEST(Station, WelcomesEchoesEveryLineInOrderAndDisconnects) {
  for (double loss : {0.0, 10.0, 30.0}) {
    Peers p(loss);
    ASSERT_TRUE(p.a->connect("QQ9SIM"));
    EXPECT_FALSE(p.a->connect("qq9sim"));  // one link per remote station
    ASSERT_TRUE(p.runUntil([&] { return p.received.size() >= 18; })) << loss;
    EXPECT_EQ(p.received, "Welcome to QQ9SIM\r");
    p.received.clear();

    // 500 lines each way: at 30 per cent loss, hours of a 9600 bit/s
    // channel with a FRACK of 10 s.
    const std::string text = lines(500, 200);
    for (size_t off = 0; off < text.size(); off += 200)
      ASSERT_TRUE(p.a->send("QQ9SIM", text.substr(off, 200)));
    ASSERT_TRUE(p.runUntil([&] { return p.received.size() >= text.size(); }, 24 * 3600 * kSeconds))
        << loss << ": " << p.received.size() << " of " << text.size();
    EXPECT_EQ(p.received, text) << loss;  // every byte once, in order
    EXPECT_EQ(p.b->counters().linesEchoed, 500u);

    ASSERT_TRUE(p.a->disconnect("QQ9SIM"));
    ASSERT_TRUE(p.runUntil([&] { return p.a->linkCount() == 0 && p.b->linkCount() == 0; }));
    const std::vector<std::string> want = {"B connected QQ1AA in", "A connected QQ9SIM out",
                                           "B ended QQ1AA", "A ended QQ9SIM"};
    // Each side connected once and ended once. Which end comes first
    // depends on the frames lost: when A's DISC is lost and B polls, A
    // answers with DM and ends first.
    ASSERT_EQ(p.events.size(), want.size()) << loss;
    EXPECT_EQ(std::vector<std::string>(p.events.begin(), p.events.begin() + 2),
              std::vector<std::string>(want.begin(), want.begin() + 2))
        << loss;
    EXPECT_TRUE(std::is_permutation(p.events.begin() + 2, p.events.end(), want.begin() + 2))
        << loss;
    EXPECT_EQ(p.sim.channel().stats().framesLost > 0, loss > 0);
  }
}

TEST(Station, FramesHandedToTheTncWaitOnTheTransmitter) {
  Peers p(0, 1, true);
  ASSERT_TRUE(p.a->connect("QQ9SIM"));
  ASSERT_TRUE(p.runUntil([&] { return p.received.size() >= 18; }));
  p.received.clear();
  const std::string text = lines(6, 100);
  p.a->send("QQ9SIM", text);
  // The next tick builds the burst; it leaves the station at once and
  // waits in the transmitter's queue.
  p.sim.runUntil(p.sim.now() + p.sim.tick());
  EXPECT_GT(p.sim.channel().queued(p.a->node()) + (p.sim.channel().keyed(p.a->node()) ? 1 : 0), 0u);
  ASSERT_TRUE(p.runUntil([&] { return p.received.size() >= text.size(); }));
  EXPECT_EQ(p.received, text);
  EXPECT_EQ(p.sim.channel().queued(p.b->node()), 0u);
}

TEST(Station, TheSameSeedGivesTheSameRun) {
  auto run = [](uint64_t seed) {
    Peers p(20, seed);
    p.a->connect("QQ9SIM");
    p.runUntil([&] { return !p.received.empty(); });
    const std::string text = lines(20, 100);
    p.a->send("QQ9SIM", text);
    p.runUntil([&] { return p.received.size() >= 18 + text.size(); });
    const ChannelStats s = p.sim.channel().stats();
    return std::vector<uint64_t>{uint64_t(p.sim.now()), s.framesSent, s.framesLost, s.keyUps,
                                 uint64_t(s.busyTime)};
  };
  EXPECT_EQ(run(3), run(3));
  EXPECT_NE(run(3), run(4));
}

TEST(Station, APeerThatIsGoneRetriesOutAfterRetriesTries) {
  // Nobody answers: the SABM goes out once and RETRIES times more.
  {
    Peers p;
    int sabms = 0;
    p.sim.channel().onFrame = [&](const AirFrame& f) {
      if (describeFrame(f.data, f.size).find("QQ1AA>QQ7XX SABM P cmd") == 0) ++sabms;
    };
    ASSERT_TRUE(p.a->connect("QQ7XX"));
    ASSERT_TRUE(p.runUntil([&] { return p.a->linkCount() == 0; }));
    EXPECT_EQ(sabms, 1 + quick().RETRIES);
    EXPECT_EQ(p.events, std::vector<std::string>{"A ended QQ7XX retryout"});
  }
  // Connected, then the peer goes out of range with data outstanding.
  {
    Peers p;
    p.a->connect("QQ9SIM");
    ASSERT_TRUE(p.runUntil([&] { return !p.received.empty(); }));
    p.sim.channel().setLossPercent(100);
    p.a->send("QQ9SIM", "anyone there?\r");
    ASSERT_TRUE(p.runUntil([&] { return p.a->linkCount() == 0; }));
    EXPECT_EQ(p.events.back(), "A ended QQ9SIM retryout");
    EXPECT_EQ(p.a->counters().retryOuts, 1u);
  }
}

TEST(Station, AnswersAKissHostAndBeacons) {
  // What an engine sees through a virtual TNC: its SABM is answered with
  // UA and the welcome line, and the beacon comes every minute.
  ChannelConfig cfg;
  cfg.bitRate = 9600;
  Simulation sim(cfg);
  VirtualTnc& tnc = sim.addTnc("TNC1");
  StationConfig sc;
  sc.call = "QQ9SIM";
  sc.welcome = "hi";
  sc.beaconSeconds = 60;
  sc.beaconText = "QQ9SIM test beacon";
  sc.params = quick();
  Station& st = sim.addStation(sc);

  FrameBuffer* b = allocFrame();
  uint8_t remote[7], own[7];
  ax25::encodeCall("QQ9SIM", remote);
  ax25::encodeCall("QQ1ENG", own);
  ax25::buildLinkFrame(b, 0, remote, own, nullptr, 0, 7, ax25::kSABM | ax25::kPF, true);
  std::vector<uint8_t> enc(kiss::kEncodeSize);
  enc.resize(kiss::encode(b->data, b->length, kiss::PLAIN, enc.data()));
  freeFrame(b);
  tnc.fromHost(enc.data(), enc.size());
  sim.runUntil(135 * kSeconds);

  std::vector<std::string> got;
  kiss::Decoder d;
  d.decode(tnc.output().data(), tnc.output().size(),
           [&](const uint8_t* f, size_t n) { got.push_back(describeFrame(f + 1, n - 1)); });
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], "QQ9SIM>QQ1ENG UA F res");
  EXPECT_EQ(got[1], "QQ9SIM>QQ1ENG I S0 R0 P cmd pid F0 [3]: hi.");
  int beacons = 0;
  for (const std::string& g : got) beacons += g.find("UI") != std::string::npos;
  EXPECT_EQ(beacons, 3);  // at 10 s, 70 s and 130 s
  EXPECT_NE(
      std::find(got.begin(), got.end(), "QQ9SIM>BEACON UI res pid F0 [18]: QQ9SIM test beacon"),
      got.end());
  EXPECT_EQ(st.counters().connectsIn, 1u);
}

TEST(Station, FramesNotForItOrBrokenMakeNoLink) {
  Simulation sim;
  VirtualTnc& tnc = sim.addTnc("TNC1");
  StationConfig sc;
  sc.call = "QQ9SIM";
  sc.params = quick();
  Station& st = sim.addStation(sc);
  auto sendRaw = [&](std::vector<uint8_t> f) {
    f.insert(f.begin(), 0x00);
    std::vector<uint8_t> enc(kiss::kEncodeSize);
    enc.resize(kiss::encode(f.data(), f.size(), kiss::PLAIN, enc.data()));
    tnc.fromHost(enc.data(), enc.size());
  };
  uint8_t to[7], other[7], from[7], digi[7];
  ax25::encodeCall("QQ9SIM", to);
  ax25::encodeCall("QQ8XX", other);
  ax25::encodeCall("QQ1ENG", from);
  ax25::encodeCall("QQ5DI", digi);
  auto frame = [&](const uint8_t* dst, bool viaUnrepeated, uint8_t control) {
    std::vector<uint8_t> f(dst, dst + 7);
    f[6] |= 0x80;
    f.insert(f.end(), from, from + 7);
    if (viaUnrepeated) f.insert(f.end(), digi, digi + 7);
    f.back() |= 1;
    f.push_back(control);
    return f;
  };
  sendRaw(frame(other, false, ax25::kSABM | ax25::kPF));  // another station's
  sendRaw(frame(to, true, ax25::kSABM | ax25::kPF));      // the digipeater has not sent it yet
  sendRaw(frame(to, false, ax25::kUI));                   // unproto
  std::vector<uint8_t> endless(40, 0x40);                 // no address end
  sendRaw(endless);
  std::vector<uint8_t> cut = frame(to, false, 0);
  cut.pop_back();  // no control byte
  sendRaw(cut);
  sim.runUntil(30 * kSeconds);
  EXPECT_EQ(st.linkCount(), 0u);
  EXPECT_EQ(st.counters().framesOut, 0u);
  EXPECT_TRUE(tnc.output().empty());
}

}  // namespace
}  // namespace kvx::sim
