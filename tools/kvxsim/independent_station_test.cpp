// The independent station on the simulated channel: against another
// independent station (each end checks the other), with loss, and the
// station's own rules (welcome, echo, stray frames, digipeaters).
#include "tools/kvxsim/independent_station.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/ax25_codec.h"
#include "engine/core/frame_buffer.h"
#include "tools/kvxsim/simulation.h"

namespace kvx::sim {
namespace {

using End = IndependentLink::End;

// TIMER1 is kept small so that recovery from lost frames takes little simulated time. RETRIES is
// the number of polls the give-up test below expects, so changing it here changes that test.
StationParams quick() {
  StationParams p;
  p.TIMER1 = 1;  // T1 100 ticks
  p.TXDELAY = 5;
  p.MAXFRAME = 7;
  p.RETRIES = 10;
  return p;
}

// The fixed seed makes the same frames get lost in every run, so a failure under loss can be
// repeated.
ChannelConfig channel(double loss, uint64_t seed = 1) {
  ChannelConfig c;
  c.bitRate = 9600;
  c.lossPercent = loss;
  c.seed = seed;
  return c;
}

std::string lines(const std::string& tag, int count, size_t len) {
  std::string all;
  for (int i = 0; i < count; ++i) {
    std::string l = tag + " line " + std::to_string(i) + " ";
    while (l.size() < len - 1) l += char('a' + (l.size() + size_t(i)) % 26);
    all += l + "\r";
  }
  return all;
}

// Two stations on one channel, with what their events report kept for the checks. Echo is off at
// a, or the lines b sends back would be returned again without end. The handlers capture this, so
// a Pair has to stay where it was built.
struct Pair {
  explicit Pair(double loss, uint64_t seed = 1) : sim(channel(loss, seed)) {
    IndependentStationConfig ca, cb;
    ca.call = "QQ1AA";
    ca.echo = false;
    ca.params = quick();
    cb.call = "QQ9SIM";
    cb.welcome = "Welcome";
    cb.params = quick();
    a = &sim.addIndependentStation(ca);
    b = &sim.addIndependentStation(cb);
    a->events.data = [this](const std::string&, const uint8_t* p, size_t n) {
      atA.append(reinterpret_cast<const char*>(p), n);
    };
    for (auto* s : {a, b}) {
      s->events.connected = [this, s](const std::string& r, bool in) {
        log.push_back(s->call() + " connected " + r + (in ? " in" : " out"));
      };
      s->events.ended = [this, s](const std::string& r, End e, const IndependentLink::Counters& c) {
        // The counters are copied when the link ends, because the tests read them after
        // linkCount() has dropped to 0.
        log.push_back(s->call() + " ended " + r + ": " + toString(e));
        (s == a ? countsA : countsB) = c;
      };
      s->events.fault = [this, s](const std::string&, IndependentLink::Fault f) {
        faults.push_back(s->call() + ": " + toString(f));
      };
    }
  }
  // Steps the simulated clock a quarter second at a time and tests pred before each step, so a
  // condition that already holds takes no time. The limit is simulated time too; false means the
  // condition never came true within it.
  bool runUntil(const std::function<bool()>& pred, SimTime limit = 3600 * kSeconds) {
    const SimTime end = sim.now() + limit;
    while (!pred()) {
      if (sim.now() >= end) return false;
      sim.runUntil(sim.now() + kSeconds / 4);
    }
    return true;
  }
  Simulation sim;
  IndependentStation* a;
  IndependentStation* b;
  std::string atA;
  std::vector<std::string> log, faults;
  IndependentLink::Counters countsA, countsB;
};

TEST(IndependentStation, TwoOfThemCarryEveryLineOnceAndInOrder) {
  for (double loss : {0.0, 10.0, 30.0}) {
    Pair p(loss, 3);
    // Lower case here and upper case in the next call have to name the same remote station, or the
    // second connect would not be refused.
    ASSERT_TRUE(p.a->connect("qq9sim"));
    EXPECT_FALSE(p.a->connect("QQ9SIM"));  // one link per remote station
    // "Welcome" and its carriage return make 8 bytes.
    ASSERT_TRUE(p.runUntil([&] { return p.atA.size() >= 8; })) << loss;
    EXPECT_EQ(p.atA, "Welcome\r");
    p.atA.clear();
    // Both ways at once: B sends every line back.
    const std::string text = lines("A", 200, 200);
    for (size_t off = 0; off < text.size(); off += 200)
      ASSERT_TRUE(p.a->send("QQ9SIM", text.substr(off, 200)));
    // Waiting for at least the full size lets surplus bytes end the wait as well; the comparison
    // after it then shows them.
    ASSERT_TRUE(p.runUntil([&] { return p.atA.size() >= text.size(); })) << loss;
    EXPECT_EQ(p.atA, text) << loss;
    EXPECT_EQ(p.b->counters().linesEchoed, 200u);

    ASSERT_TRUE(p.b->disconnect("QQ1AA"));
    ASSERT_TRUE(p.runUntil([&] { return p.a->linkCount() == 0 && p.b->linkCount() == 0; }));
    // The order follows the frames: B is connected when the request reaches it, A only when the
    // answer comes back. B asks for the release, so A ends first and B ends on A's answer.
    const std::vector<std::string> want = {
        "QQ9SIM connected QQ1AA in", "QQ1AA connected QQ9SIM out",
        "QQ1AA ended QQ9SIM: released by the peer", "QQ9SIM ended QQ1AA: released"};
    EXPECT_EQ(p.log, want) << loss;
    EXPECT_TRUE(p.faults.empty()) << loss << ": " << p.faults.front();
    for (const auto* c : {&p.countsA, &p.countsB}) {
      EXPECT_EQ(c->bytesDropped, 0u) << loss;
      EXPECT_EQ(c->reestablished, 0u) << loss;
      EXPECT_LE(c->mostRepeatsOfOne, 3u) << loss;
    }
    // 200 lines of 200 characters, so 40000 bytes, with nothing counted twice for a frame that was
    // repeated.
    EXPECT_EQ(p.countsA.bytesAcked, text.size()) << loss;
    if (loss == 0) {
      // A clean channel needs no recovery at all.
      EXPECT_EQ(p.countsA.iResent + p.countsB.iResent, 0u);
      EXPECT_EQ(p.countsA.polls + p.countsB.polls, 0u);
    } else {
      EXPECT_GT(p.countsA.iResent + p.countsB.iResent, 0u) << loss;
    }
  }
}

TEST(IndependentStation, AStationThatIsGoneIsPolledThenGivenUp) {
  Pair p(0);
  ASSERT_TRUE(p.a->connect("QQ9SIM"));
  ASSERT_TRUE(p.runUntil([&] { return p.atA.size() >= 8; }));
  // The loss starts only after the link is up and the welcome has arrived, so what is tested is a
  // peer that vanishes, not a failed connect.
  p.sim.channel().setLossPercent(100);
  ASSERT_TRUE(p.a->send("QQ9SIM", "anybody there?\r"));
  ASSERT_TRUE(p.runUntil([&] { return p.a->linkCount() == 0; }));
  // Guards the index below: the first two entries are the two "connected" lines.
  ASSERT_GE(p.log.size(), 3u);
  EXPECT_EQ(p.log[2], "QQ1AA ended QQ9SIM: retried out");
  EXPECT_EQ(p.countsA.polls, 10u);
  EXPECT_EQ(p.countsA.pollsTimedOut, 10u);
  EXPECT_EQ(p.countsA.iResent, 0u);  // polled, never sent again blindly
  EXPECT_EQ(p.a->counters().retryOuts, 1u);
}

// Frames built by hand for the station: addresses, digipeaters, commands.
struct Probe {
  // A bare node on the station's channel that sends raw frames and stores each one it hears, so
  // that answers can be checked byte by byte.
  Probe() : sim(channel(0)) {
    IndependentStationConfig c;
    c.call = "QQ9SIM";
    c.welcome = "Hi";
    c.params = quick();
    st = &sim.addIndependentStation(c);
    node = sim.channel().addNode(
        "probe", [this](const uint8_t* f, size_t n) { heard.emplace_back(f, f + n); });
  }
  // Runs on for two seconds after the frame, so the station's answers are already in heard when
  // this returns.
  void send(const std::vector<uint8_t>& f) {
    sim.channel().send(node, f.data(), f.size());
    sim.runUntil(sim.now() + 2 * kSeconds);
  }
  // A link frame from QQ1AA to dest through digis (each repeated or not).
  static std::vector<uint8_t> frame(const char* dest,
                                    std::vector<std::pair<const char*, bool>> digis,
                                    uint8_t control, bool command, const std::string& info = "") {
    FrameBuffer* b = allocFrame();
    // The path has room for eight digipeaters of 7 bytes each; digis must not hold more.
    uint8_t to[7], from[7], path[8 * 7];
    ax25::encodeCall(dest, to);
    ax25::encodeCall("QQ1AA", from);
    for (size_t i = 0; i < digis.size(); ++i) ax25::encodeCall(digis[i].first, path + 7 * i);
    if ((control & 1) == 0)
      ax25::buildIFrame(b, 0, to, from, path, digis.size(), 7, control, 0xF0,
                        reinterpret_cast<const uint8_t*>(info.data()), info.size());
    else
      ax25::buildLinkFrame(b, 0, to, from, path, digis.size(), 7, control, command);
    // Copied before the buffer is freed, and without its first byte, so that offset 0 is the
    // destination address, 7 the source and 14 the first digipeater.
    std::vector<uint8_t> f(b->data + 1, b->data + b->length);
    freeFrame(b);
    // The repeated mark sits in the last byte of each digipeater's address: offset 20 for the
    // first, 27 for the second.
    for (size_t i = 0; i < digis.size(); ++i)
      if (digis[i].second) f[14 + 7 * i + 6] |= ax25::kCHBit;
    return f;
  }
  Simulation sim;
  IndependentStation* st;
  int node;
  std::vector<std::vector<uint8_t>> heard;
};

TEST(IndependentStation, AnswersAlongTheHeardPathAndIgnoresWhatIsNotForIt) {
  Probe p;
  // Not for it, not yet repeated by the last digipeater, too short, unproto.
  p.send(Probe::frame("QQ8XX", {}, 0x3F, true));
  p.send(Probe::frame("QQ9SIM", {{"DIGI1", true}, {"DIGI2", false}}, 0x3F, true));
  p.send({0x01, 0x02, 0x03});
  p.send(Probe::frame("QQ9SIM", {}, 0x13, true));
  std::vector<uint8_t> noEnd = Probe::frame("QQ9SIM", {}, 0x3F, true);
  // Byte 13 is the last of the source address. Without the end bit the address field claims to go
  // on, though no digipeater follows.
  noEnd[13] &= uint8_t(~ax25::kEndBit);
  p.send(noEnd);
  EXPECT_TRUE(p.heard.empty());
  EXPECT_EQ(p.st->linkCount(), 0u);

  // A SABM through two digipeaters: the UA and the welcome go back through
  // them in the other order.
  p.send(Probe::frame("QQ9SIM", {{"DIGI1", true}, {"DIGI2", true}}, 0x3F, true));
  ASSERT_EQ(p.heard.size(), 2u);
  for (const auto& f : p.heard) {
    // Four addresses of 7 bytes put the control byte at offset 28, so a frame needs at least 29
    // bytes.
    ASSERT_GE(f.size(), 29u);
    EXPECT_EQ(ax25::decodeCall(f.data()), "QQ1AA");
    EXPECT_EQ(ax25::decodeCall(f.data() + 7), "QQ9SIM");
    EXPECT_EQ(ax25::decodeCall(f.data() + 14), "DIGI2");
    EXPECT_EQ(ax25::decodeCall(f.data() + 21), "DIGI1");
    EXPECT_TRUE(f[27] & ax25::kEndBit);
  }
  EXPECT_EQ(p.heard[0][28], 0x73);   // UA with F
  EXPECT_EQ(p.heard[1][28] & 1, 0);  // the welcome's I frame
  // The PID is at offset 29, after the control byte, and the text starts at 30.
  EXPECT_EQ(std::string(p.heard[1].begin() + 30, p.heard[1].end()), "Hi\r");
  EXPECT_EQ(p.st->counters().connectsIn, 1u);

  // A stray poll from another station is told there is no connection, and
  // no link stays behind for it.
  p.heard.clear();
  std::vector<uint8_t> poll = Probe::frame("QQ9SIM", {}, 0x11, true);
  ax25::encodeCall("QQ7ZZ", poll.data() + 7);
  // Writing the new source address replaced all 7 of its bytes, so the end bit has to be set
  // again.
  poll[13] |= ax25::kEndBit;
  p.send(poll);
  ASSERT_EQ(p.heard.size(), 1u);
  // Without digipeaters the control byte follows the two addresses directly, at offset 14.
  EXPECT_EQ(p.heard[0][14], 0x1F);  // DM with F
  EXPECT_EQ(p.st->linkCount(), 1u);
}

}  // namespace
}  // namespace kvx::sim
