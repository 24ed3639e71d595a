// The engine against kvxsim's independent AX.25 station: a stack that
// shares no link code with the engine, so a fault both ends of an
// engine-to-engine test would share shows here. The station sends back
// every line, so data flows both ways at once; it reports, when its link
// ends, what it counted (polls left unanswered, frames it had to have
// again, repeats of frames it already had, faults it saw).
//
// Each case connects from one end, sends lines of 200 bytes each way, and
// releases from the same end, at 0, 10 and 30 % loss: 100 lines on a clean
// channel, fewer where loss makes every line slow (recovering a lost poll
// or answer waits for T1). The same runs with 500 lines each way are
// bench/sim_engine_peer_bench.cpp; the engine's link class against the
// independent station with 500 lines each way, on simulated time, is
// tools/kvxsim/engine_vs_independent_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim_engines.h"

namespace kvx {
namespace {

using namespace simtest;

struct Case {
  int loss;
  bool engineCalls;
  int lines;
};

class EngineVsIndependent : public testing::TestWithParam<Case> {};

TEST_P(EngineVsIndependent, EveryLineOnceAndInOrderBothWaysPollsAnsweredCleanRelease) {
  const auto [loss, engineCalls, lines] = GetParam();
  const PeerRun r = runAgainstIndependent(loss, engineCalls, lines);
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.connected) << r.simOut;
  EXPECT_TRUE(r.allData) << r.received.size() << " of " << r.expected.size();
  EXPECT_TRUE(r.exact);  // every byte once, in order, and nothing more
  ASSERT_TRUE(r.reported) << r.simOut.substr(r.simOut.size() > 4000 ? r.simOut.size() - 4000 : 0);
  const std::vector<std::string> notices = {
      engineCalls ? "*** CONNECTED With Station QQ9SIM\r" : "*** CONNECTED To Station QQ9SIM\r",
      "*** DISCONNECTED From Station QQ9SIM\r"};
  EXPECT_EQ(r.notices, notices);

  const PeerReport& p = r.report;
  // The end the calling side asked for. When its DISC is lost and the
  // other side polls meanwhile, the answer to that poll is DM; the peer's
  // last lines may then stay unconfirmed though the engine had them all.
  if (engineCalls)
    EXPECT_TRUE(p.reason == "released by the peer" ||
                (loss > 0 && p.reason == "refused by the peer (DM)"))
        << p.reason;
  else
    EXPECT_EQ(p.reason, "released");
  EXPECT_EQ(p["bytes_in"], long(lines * 200));
  EXPECT_EQ(p["reestablished"], 0);
  EXPECT_EQ(p["faults"], 0);
  // The engine answers every poll (on a lossy channel never so few that
  // the peer gave up: the reason above) and sends again only what the
  // peer lacks: on a clean channel no poll goes unanswered and nothing the
  // peer had comes twice.
  if (loss == 0) {
    EXPECT_EQ(p["bytes_dropped"], 0);
    EXPECT_EQ(p["polls_timed_out"], 0);
    EXPECT_EQ(p["repeats"], 0);
  }
  EXPECT_LE(p["most_repeats_of_one"], 3);
}

INSTANTIATE_TEST_SUITE_P(Loss, EngineVsIndependent,
                         testing::Values(Case{0, true, 100}, Case{0, false, 100},
                                         Case{10, true, 60}, Case{10, false, 60},
                                         Case{30, true, 30}, Case{30, false, 30}),
                         [](const testing::TestParamInfo<Case>& i) {
                           return "Percent" + std::to_string(i.param.loss) +
                                  (i.param.engineCalls ? "EngineCalls" : "PeerCalls");
                         });

}  // namespace
}  // namespace kvx
