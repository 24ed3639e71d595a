// Engines talking to each other over kvxsim: connections made through the
// engine's TCP interface, carried as AX.25 over the simulated channel.
//
// Each engine has its own working directory, runtime directory and TCP
// port, and its port 1 on one virtual TNC of one kvxsim. The channel is
// fast and the link timers short (a 20 ms protocol tick), since these tests
// are about what arrives, not about airtime.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim_engines.h"

namespace kvx {
namespace {

using namespace simtest;

class SimLinkLoss : public testing::TestWithParam<int> {};

// An engine's notices so far, for a failure's message.
std::string joinedNotices(const Engine& e) {
  std::string s;
  for (const auto& n : e.notices) s += "[" + n + "]";
  return s;
}

TEST_P(SimLinkLoss, TwoEnginesExchangeLinesEachWay) {
  const int loss = GetParam();
  SimChannel sim(2, {"--bitrate", "200000", "--loss", std::to_string(loss), "--seed", "11",
                     "--dcd-delay", "1"});
  ASSERT_EQ(sim.tncs().size(), 2u) << sim.proc().err();
  // 5 ms ticks: a FRACK of half a second, still far more than a burst's
  // airtime at this bit rate, so lost frames are sent again soon.
  Engine a(sim.tncs()[0], "QQ1AA", "", 5), b(sim.tncs()[1], "QQ2BB", "", 5);
  ASSERT_TRUE(a.up() && b.up()) << a.proc().err() << b.proc().err();

  a.client().send(0, 'C', "QQ1AA", "QQ2BB");
  ASSERT_TRUE(pumpUntil({&a, &b}, 30000, [&] { return !a.notices.empty() && !b.notices.empty(); }))
      << sim.proc().out() << "A: " << a.proc().err() << "B: " << b.proc().err();
  EXPECT_EQ(a.notices, std::vector<std::string>{"*** CONNECTED With Station QQ2BB\r"});
  EXPECT_EQ(b.notices, std::vector<std::string>{"*** CONNECTED To Station QQ1AA\r"});

  // At 30 per cent loss 100 lines each way (still a dozen turns of the
  // sequence numbers and a hundred recoveries by T1, at most of a second
  // each): more adds only time here. The engine's link class exchanges 500
  // lines each way at 30 per cent on simulated time in
  // tools/kvxsim/station_test.cpp, and bench/sim_engine_peer_bench.cpp
  // runs the processes with 500 lines against the independent station.
  const int count = loss >= 30 ? 100 : 500;
  const auto fromA = makeLines("A", count), fromB = makeLines("B", count);
  for (size_t i = 0; i < fromA.size(); ++i) {
    a.client().send(0, 'D', "QQ1AA", "QQ2BB", fromA[i]);
    b.client().send(0, 'D', "QQ2BB", "QQ1AA", fromB[i]);
  }
  const std::string wantAtB = joined(fromA), wantAtA = joined(fromB);
  // At 30 per cent loss a lost poll, or the lost answer to one, is
  // recovered after T1 as AX.25 does (the links no longer send their whole
  // window again at every acknowledgement); the bound leaves room on two
  // loaded cores, under ctest's 600 s.
  const bool done = pumpUntil({&a, &b}, 450000, [&] {
    return a.data["QQ2BB"].size() >= wantAtA.size() && b.data["QQ1AA"].size() >= wantAtB.size();
  });
  EXPECT_TRUE(done) << "A has " << a.data["QQ2BB"].size() << ", B has " << b.data["QQ1AA"].size();
  // Every byte once and in order (and nothing more).
  EXPECT_TRUE(a.data["QQ2BB"] == wantAtA);
  EXPECT_TRUE(b.data["QQ1AA"] == wantAtB);

  a.client().send(0, 'd', "QQ1AA", "QQ2BB");
  ASSERT_TRUE(
      pumpUntil({&a, &b}, 60000, [&] { return a.notices.size() > 1 && b.notices.size() > 1; }))
      << "A: " << joinedNotices(a) << "; B: " << joinedNotices(b) << "\n"
      << sim.proc().out().substr(sim.proc().out().size() > 6000 ? sim.proc().out().size() - 6000
                                                                : 0);
  EXPECT_EQ(a.notices.size(), 2u);
  EXPECT_EQ(a.notices.back(), "*** DISCONNECTED From Station QQ2BB\r");
  // When B's UA is lost, A sends its DISC again; B has no link left, and
  // answers it with DM without another notice to its client.
  b.pump(1000);
  EXPECT_EQ(b.notices.size(), 2u);
  EXPECT_EQ(b.notices.back(), "*** DISCONNECTED From Station QQ1AA\r");
}

INSTANTIATE_TEST_SUITE_P(Loss, SimLinkLoss, testing::Values(0, 10, 30),
                         [](const testing::TestParamInfo<int>& i) {
                           return "Percent" + std::to_string(i.param);
                         });

TEST(SimLink, APeerThatVanishesEndsInRetryOutAfterRetriesPolls) {
  SimChannel sim(2, {"--bitrate", "200000", "--dcd-delay", "1"});
  ASSERT_EQ(sim.tncs().size(), 2u) << sim.proc().err();
  Engine a(sim.tncs()[0], "QQ1AA", "RETRIES=3\n"), b(sim.tncs()[1], "QQ2BB");
  ASSERT_TRUE(a.up() && b.up());
  a.client().send(0, 'C', "QQ1AA", "QQ2BB");
  ASSERT_TRUE(pumpUntil({&a, &b}, 30000, [&] { return !a.notices.empty(); }));
  ASSERT_EQ(a.notices[0], "*** CONNECTED With Station QQ2BB\r");

  // B goes off the air without a word.
  ASSERT_EQ(b.proc().stop(SIGKILL, 10000), 128 + SIGKILL);
  const size_t mark = sim.proc().out().size();
  a.client().send(0, 'D', "QQ1AA", "QQ2BB", "anybody there?\r");
  ASSERT_TRUE(pumpUntil({&a}, 60000, [&] { return a.notices.size() > 1; }));
  EXPECT_EQ(a.notices[1], "*** DISCONNECTED RETRYOUT With QQ2BB\r");
  // The I frame, then one poll for each of the three retries, then nothing.
  EXPECT_EQ(sim.count("QQ1AA>QQ2BB I ", mark), 1) << sim.proc().out().substr(mark);
  EXPECT_EQ(sim.count("QQ1AA>QQ2BB RR R0 P cmd", mark), 3) << sim.proc().out().substr(mark);
}

TEST(SimLink, TwoHundredLinksAtOnceOnOneEngine) {
  const int kLinks = 200;
  // An exact carrier detect and short transmissions: 200 stations share the
  // channel with the engine, and the test is about the engine's links.
  std::vector<std::string> args = {"--bitrate", "1000000", "--dcd-delay", "0"};
  std::vector<std::string> calls;
  for (int i = 0; i < kLinks; ++i) {
    char call[8];
    std::snprintf(call, sizeof call, "QQ5%03d", i);
    calls.push_back(call);
    for (const std::string& a : std::initializer_list<std::string>{
             "--station", call, "--welcome", call, "--param", "TXDELAY=1", "--param", "TXTAIL=0",
             "--param", "SLOTIME=1", "--param", "PERSIST=64", "--param", "AUTO=0", "--param",
             "TIMER1=2", "--param", "TIMER2=1"})
      args.push_back(a);
  }
  SimChannel sim(1, args);
  ASSERT_EQ(sim.tncs().size(), 1u) << sim.proc().err();
  // FRACK 16 s: one frame for each of 200 links takes the port 4 s to send.
  Engine a(sim.tncs()[0], "QQ1AA", "TIMER1=8\n");
  ASSERT_TRUE(a.up());

  for (const auto& c : calls) a.client().send(0, 'C', "QQ1AA", c);
  // Each station greets with its own callsign; then each gets a line of
  // its own and sends it back.
  ASSERT_TRUE(pumpUntil({&a}, 120000,
                        [&] {
                          for (const auto& c : calls)
                            if (a.data[c] != c + "\r") return false;
                          return true;
                        }))
      << a.notices.size() << " notices";
  for (const auto& c : calls)
    EXPECT_TRUE(has(a.notices, "*** CONNECTED With Station " + c + "\r")) << c;
  for (const auto& c : calls) a.client().send(0, 'D', "QQ1AA", c, "hello " + c + "\r");
  ASSERT_TRUE(pumpUntil({&a}, 120000, [&] {
    for (const auto& c : calls)
      if (a.data[c] != c + "\rhello " + c + "\r") return false;
    return true;
  }));
  for (const auto& c : calls) a.client().send(0, 'd', "QQ1AA", c);
  ASSERT_TRUE(pumpUntil({&a}, 120000, [&] { return int(a.notices.size()) >= 2 * kLinks; }));
  for (const auto& c : calls)
    EXPECT_TRUE(has(a.notices, "*** DISCONNECTED From Station " + c + "\r")) << c;
  EXPECT_EQ(int(a.notices.size()), 2 * kLinks);
}

}  // namespace
}  // namespace kvx
