// The engine's link class against kvxsim's independent AX.25 station on
// the simulated channel, on simulated time: 500 lines of 200 bytes each
// way at 0, 10 and 30 % loss, called from either end. The independent end
// counts what a careful 2.2 station would complain of: polls the engine
// left unanswered, I frames it received again though it had them, links it
// had to set up again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/kvxsim/simulation.h"

namespace kvx::sim {
namespace {

using End = IndependentLink::End;

std::string lines(int count) {
  std::string all;
  for (int i = 0; i < count; ++i) {
    std::string l = "line " + std::to_string(i) + " ";
    while (l.size() < 199) l += char('a' + (l.size() * 7 + size_t(i)) % 26);
    all += l + "\r";
  }
  return all;
}

struct Case {
  double loss;
  bool engineCalls;
};

class EngineVsIndependent : public testing::TestWithParam<Case> {};

TEST_P(EngineVsIndependent, FiveHundredLinesEachWay) {
  const auto [loss, engineCalls] = GetParam();
  ChannelConfig cfg;
  cfg.bitRate = 9600;
  cfg.lossPercent = loss;
  cfg.seed = 5;
  Simulation sim(cfg);
  // Manual mode, FRACK 10 s, response time 1 s, frames to the TNC at once
  // as an engine hands them over; the independent end with T1 10 s.
  StationConfig ec;
  ec.call = "QQ1AA";
  ec.echo = false;
  ec.handToTnc = true;
  ec.params.AUTO = 0;
  ec.params.TIMER1 = 1;
  ec.params.TIMER2 = 1;
  ec.params.MAXFRAME = 7;
  Station& engine = sim.addStation(ec);
  IndependentStationConfig ic;
  ic.call = "QQ9SIM";
  ic.welcome = "";
  ic.params.TIMER1 = 1;
  ic.params.MAXFRAME = 7;
  IndependentStation& peer = sim.addIndependentStation(ic);

  std::string atEngine;
  std::vector<std::string> events, faults;
  IndependentLink::Counters counts;
  std::string reason;
  engine.events.data = [&](const std::string&, const uint8_t* p, size_t n) {
    atEngine.append(reinterpret_cast<const char*>(p), n);
  };
  engine.events.connected = [&](const std::string&, bool) { events.push_back("engine connected"); };
  engine.events.ended = [&](const std::string&, bool ro) {
    events.push_back(ro ? "engine retried out" : "engine ended");
  };
  peer.events.fault = [&](const std::string&, IndependentLink::Fault f) {
    faults.push_back(toString(f));
  };
  peer.events.ended = [&](const std::string&, End e, const IndependentLink::Counters& c) {
    reason = toString(e);
    counts = c;
  };
  auto runUntil = [&](const std::function<bool()>& pred) {
    const SimTime end = sim.now() + 6 * 3600 * kSeconds;
    while (!pred() && sim.now() < end) sim.runUntil(sim.now() + kSeconds);
    return pred();
  };

  if (engineCalls)
    ASSERT_TRUE(engine.connect("QQ9SIM"));
  else
    ASSERT_TRUE(peer.connect("QQ1AA"));
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  const std::string text = lines(500);
  for (size_t off = 0; off < text.size(); off += 200) engine.send("QQ9SIM", text.substr(off, 200));
  EXPECT_TRUE(runUntil([&] { return atEngine.size() >= text.size(); }))
      << atEngine.size() << " of " << text.size();
  EXPECT_TRUE(atEngine == text);  // the peer's echo: every byte once and in order both ways

  if (engineCalls)
    engine.disconnect("QQ9SIM");
  else
    peer.disconnect("QQ1AA");
  ASSERT_TRUE(runUntil([&] { return engine.linkCount() == 0 && peer.linkCount() == 0; }));
  EXPECT_EQ(events, (std::vector<std::string>{"engine connected", "engine ended"}));
  // The end the calling side asked for. When its DISC is lost and the
  // other side polls meanwhile, the answer to that poll is DM; the peer's
  // last lines may then stay unconfirmed though the engine had them all.
  if (engineCalls)
    EXPECT_TRUE(reason == "released by the peer" ||
                (loss > 0 && reason == "refused by the peer (DM)"))
        << reason;
  else
    EXPECT_EQ(reason, "released");
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(counts.bytesIn, text.size());
  if (loss == 0) {
    EXPECT_EQ(counts.bytesDropped, 0u);
  }
  EXPECT_EQ(counts.reestablished, 0u);
  // Polls answered: never so many left unanswered in a row that the link
  // was given up (the reason above), none at all on a clean channel.
  if (loss == 0) {
    EXPECT_EQ(counts.pollsTimedOut, 0u);
    EXPECT_EQ(counts.repeatsReceived, 0u);
    EXPECT_EQ(counts.iResent, 0u);
  }
  EXPECT_LE(counts.mostRepeatsOfOne, 3u);
}

INSTANTIATE_TEST_SUITE_P(Loss, EngineVsIndependent,
                         testing::Values(Case{0, true}, Case{0, false}, Case{10, true},
                                         Case{10, false}, Case{30, true}, Case{30, false}),
                         [](const testing::TestParamInfo<Case>& i) {
                           return "Percent" + std::to_string(int(i.param.loss)) +
                                  (i.param.engineCalls ? "EngineCalls" : "PeerCalls");
                         });

}  // namespace
}  // namespace kvx::sim
