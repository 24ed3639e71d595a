// The link state machine, tick by tick: connection and release, the
// sequence numbers, acknowledgements and bursts, the timers, and the
// answers by state and frame.
#include "engine/core/ax25_link_test.h"

namespace kvx {
namespace {

using namespace linktest;
using ax25::kPF;

TEST_F(LinkTest, CreateTakesManualValuesAndLimitsTheWindow) {
  params.MAXFRAME = 12;
  params.TIMER1 = 77;
  params.TIMER2 = 9;
  create(false, 0xCF);
  EXPECT_EQ(link().status(), LinkStatus::New);
  EXPECT_EQ(link().state(), LinkState::Disconnected);
  EXPECT_EQ(link().window(), 7);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(link().frackTable()[k], 77) << k;
  EXPECT_EQ(link().responseTime(), 9);
  EXPECT_EQ(link().holdOffValue(), 10);
  EXPECT_STREQ(link().ownCall(), "QQ1AA");
  EXPECT_TRUE(ax25::sameAddress(link().ownAddress(), us));
  // The PID goes on the link's I frames.
  ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
  ASSERT_EQ(tick().size(), 1u);
  queue("x");
  ASSERT_EQ(tick().size(), 1u);
  EXPECT_EQ(pidSeen, 0xCF);
}

TEST_F(LinkTest, CreateDerivesTimersFromTheSpeedInAutomaticMode) {
  struct Case {
    const char* ini;
    int onAir;
    int32_t frack[8];
    int32_t response, holdOff, window;
  };
  const Case cases[] = {
      {"", 0, {128, 170, 212, 254, 296, 338, 380, 380}, 52, 10, 7},
      {"", 3, {60, 70, 80, 90, 100, 110, 120, 120}, 12, 5, 7},
      {"", 2, {110, 130, 150, 170, 190, 210, 230, 230}, 26, 8, 7},
      // Negative entries take the fixed ones; a window above 7 is 7.
      {"[AUTO]\nMAXTIME1200=10\nFRAMETIME1200=42\nFRACK1200=0\nMAXMAXFRAME=9\n",
       0,
       {60, 80, 80, 120, 140, 160, 10, 10},
       52,
       10,
       7},
      {"[AUTO]\nMAXTIME19200=-50\nMAXMAXFRAME=3\n",
       4,
       {60, 80, 80, 120, 140, 160, 230, 230},
       12,
       5,
       3},
      // An unknown speed class is treated as 1200 baud.
      {"[IDIOT]\nIDIOT1200=3\n", 9, {128, 170, 212, 254, 296, 338, 380, 380}, 52, 3, 7},
  };
  for (const Case& c : cases) {
    ini(c.ini);
    params.ONAIR = c.onAir;
    AX25CLASS l;
    l.Create("QQ1AA", params, tx, 0, timing(true), 0xF0);
    SCOPED_TRACE(std::string(c.ini) + " class " + std::to_string(c.onAir));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(l.frackTable()[k], c.frack[k]) << k;
    EXPECT_EQ(l.responseTime(), c.response);
    EXPECT_EQ(l.holdOffValue(), c.holdOff);
    EXPECT_EQ(l.window(), c.window);
  }
}

TEST_F(LinkTest, DigipeatersScaleTheFirstSevenFrackEntries) {
  create();
  uint8_t path[2][10] = {};
  ax25::encodeCall("DIGI1", path[0]);
  ax25::encodeCall("DIGI2", path[1]);
  link().setDigipeaters(path[0], 2, 10);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(link().frackTable()[k], 30 * 6) << k;
  EXPECT_EQ(link().frackTable()[7], 30);
  // Frames go out through the path, and the peer's answers through it are
  // understood.
  link().requestConnect();
  auto f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].digis, 2u);
  EXPECT_EQ(f[0].control, ax25::kSABM | kPF);
  peerPath.assign(path[1], path[1] + 7);
  peerPath.insert(peerPath.end(), path[0], path[0] + 7);
  ASSERT_TRUE(receive(ax25::kUA | kPF, false));
  EXPECT_EQ(link().status(), LinkStatus::Connected);
}

TEST_F(LinkTest, OutgoingConnectionAndRelease) {
  create();
  link().setStatus(LinkStatus::Connecting);
  link().requestConnect();
  auto f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, ax25::kSABM | kPF);
  EXPECT_TRUE(f[0].command);
  EXPECT_EQ(link().state(), LinkState::AwaitingConnection);
  EXPECT_TRUE(link().t1Running());
  EXPECT_EQ(link().t1Count(), 30 - 1);  // loaded, then counted once
  ASSERT_TRUE(receive(ax25::kUA | kPF, false));
  EXPECT_EQ(link().state(), LinkState::Connected);
  EXPECT_EQ(link().status(), LinkStatus::Connected);
  EXPECT_FALSE(link().t1Running());
  EXPECT_TRUE(tick(20).empty());

  link().requestDisconnect();
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, ax25::kDISC | kPF);
  EXPECT_TRUE(f[0].command);
  EXPECT_EQ(link().status(), LinkStatus::Disconnecting);
  ASSERT_TRUE(receive(ax25::kUA | kPF, false));
  EXPECT_EQ(link().state(), LinkState::Disconnected);
  EXPECT_EQ(link().status(), LinkStatus::Disconnected);
}

// A late frame of the peer's (an RR that crossed the SABM or DISC on the
// air) answers nothing: the SABM or DISC still goes again, and a peer that
// never answers it still ends in a retry-out.
TEST_F(LinkTest, AStrayFrameKeepsTheWaitForTheAnswerToSabmOrDisc) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "DISC" : "SABM");
    startCalling(release);
    const uint8_t expected = (release ? ax25::kDISC : ax25::kSABM) | kPF;
    auto first = tick();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].control, expected);
    ASSERT_TRUE(receive(ax25::kRR, false));
    EXPECT_TRUE(link().t1Running());
    EXPECT_EQ(1 + framesUntilRetriedOut(expected), 1 + 3);  // the first try and RETRIES more
    EXPECT_EQ(link().status(), LinkStatus::RetriedOut);
    tx.clear();
  }
}

TEST_F(LinkTest, APeerThatNeverAnswersRetriesOut) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "DISC" : "SABM");
    AX25CLASS& l = link();
    startCalling(release);
    const uint8_t expected = release ? ax25::kDISC : ax25::kSABM;
    EXPECT_EQ(framesUntilRetriedOut(expected | kPF), 1 + 3);  // the first try and RETRIES more
    EXPECT_EQ(l.status(), LinkStatus::RetriedOut);
    EXPECT_EQ(l.state(), LinkState::Disconnected);
    EXPECT_TRUE(tick(100).empty());
    tx.clear();
  }
}

TEST_F(LinkTest, InSequenceIFrameIsAcknowledgedAfterTheResponseTimeOrAtOnceWhenPolled) {
  connectIncoming();
  ASSERT_TRUE(receiveI(0, 0, false, "hello"));
  EXPECT_EQ(link().bytesReceived(), 5u);
  FrameBuffer* r = link().takeReceived();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->data), r->length), "hello");
  freeFrame(r);
  EXPECT_EQ(link().takeReceived(), nullptr);
  std::vector<Sent> f;
  EXPECT_EQ(ticksUntilSent(50, f), 5 + 1);  // TIMER2 ticks of delay, then the RR
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].type(), ax25::kRR);
  EXPECT_FALSE(f[0].command);
  EXPECT_FALSE(f[0].pf());
  EXPECT_EQ(f[0].nr(), 1);

  ASSERT_TRUE(receiveI(1, 0, true));
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, sControl(ax25::kRR, 2, true));
  EXPECT_FALSE(f[0].command);
  EXPECT_EQ(link().vr(), 2);
}

// A gap is rejected once (REJ, F as the frame's P); later frames out of
// sequence are not rejected again until one in sequence fills it, though a
// poll among them is answered.
TEST_F(LinkTest, OutOfSequenceIFramesAreRejectedOncePerGap) {
  connectIncoming();
  ASSERT_TRUE(receiveI(3, 0, true));
  auto f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, sControl(ax25::kREJ, 0, true));
  EXPECT_EQ(link().state(), LinkState::RejectSent);
  EXPECT_EQ(link().takeReceived(), nullptr);
  ASSERT_TRUE(receiveI(4, 0, false));
  EXPECT_TRUE(tick(20).empty());
  ASSERT_TRUE(receiveI(5, 0, true));
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, sControl(ax25::kRR, 0, true));
  // The gap filled, the next one is rejected again.
  ASSERT_TRUE(receiveI(0, 0, true, "in sequence"));
  EXPECT_EQ(link().state(), LinkState::Connected);
  EXPECT_EQ(tick().size(), 1u);
  ASSERT_TRUE(receiveI(3, 0, true));
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, sControl(ax25::kREJ, 1, true));
  ASSERT_TRUE(receiveI(1, 0, true));
  EXPECT_EQ(link().state(), LinkState::Connected);
  tick();
  // Peer busy: the reject moves the link on to "peer busy, reject sent".
  ASSERT_TRUE(receive(sControl(ax25::kRNR, 0, false), false));
  EXPECT_EQ(link().state(), LinkState::PeerBusy);
  ASSERT_TRUE(receiveI(5, 0, true));
  EXPECT_EQ(link().state(), LinkState::PeerBusyRejectSent);
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].type(), ax25::kREJ);
}

TEST_F(LinkTest, BurstIsLimitedByFramesWaitingOnThePort) {
  params.MAXFRAME = 4;
  connectIncoming();
  for (int i = 0; i < 6; ++i) queue("p" + std::to_string(i));
  tx.append(allocFrame());
  tx.append(allocFrame());
  link().Tick();
  freeFrame(tx.take());
  freeFrame(tx.take());
  auto f = sent();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].control, iControl(0, 0, false));
  EXPECT_EQ(f[1].control, iControl(1, 0, true));
  EXPECT_EQ(f[0].info, "p0");
  EXPECT_EQ(f[1].info, "p1");
  EXPECT_TRUE(f[1].command);
  EXPECT_TRUE(link().t1Running());
  EXPECT_EQ(link().t1Count(), link().frackTable()[1] - 1);
  EXPECT_EQ(link().outstanding(), 6u);
}

TEST_F(LinkTest, AcknowledgementRemovesPayloadsAndTheNextBurstStartsAfterThem) {
  params.MAXFRAME = 3;
  connectIncoming();
  for (const char* s : {"one", "two", "three", "four"}) queue(s);
  auto f = tick();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2].control, iControl(2, 0, true));
  // The peer answers the poll, acknowledging two.
  ASSERT_TRUE(receive(sControl(ax25::kRR, 2, true), false));
  EXPECT_EQ(link().outstanding(), 2u);
  EXPECT_EQ(link().bytesAcknowledged(), 6u);
  EXPECT_EQ(link().va(), 2);
  EXPECT_FALSE(link().t1Running());
  // Answering a supervisory frame holds the link silent for the hold-off.
  EXPECT_EQ(link().holdOffCount(), 10);
  std::vector<Sent> burst;
  EXPECT_EQ(ticksUntilSent(50, burst), 10 + 1);
  ASSERT_EQ(burst.size(), 2u);
  EXPECT_EQ(burst[0].info, "three");
  EXPECT_EQ(burst[0].control, iControl(2, 0, false));
  EXPECT_EQ(burst[1].info, "four");
  EXPECT_EQ(burst[1].control, iControl(3, 0, true));
  // An N(R) naming frames never sent acknowledges nothing.
  ASSERT_TRUE(receive(sControl(ax25::kRR, 7, false), false));
  EXPECT_EQ(link().outstanding(), 2u);
  ASSERT_TRUE(receive(sControl(ax25::kRR, 4, false), false));
  EXPECT_EQ(link().outstanding(), 0u);
}

// The peer's poll answered even when the peer's own final response comes
// right behind it: the peer polls with an I frame while our poll is still
// open, then answers ours. Its poll is owed an RR with F whatever comes
// after; without it the peer waits in timer recovery until its T1 runs
// out, holding the data it has for us.
TEST_F(LinkTest, APollIsAnsweredThoughThePeersFinalResponseFollowsIt) {
  const struct {
    const char* name;
    bool moreData;  // we have a line waiting as well
  } cases[] = {{"nothing more to send", false}, {"a line waiting", true}};
  for (const auto& c : cases) {
    renew();
    connectIncoming();
    queue("mine");
    auto f = tick();
    ASSERT_EQ(f.size(), 1u) << c.name;
    ASSERT_EQ(f[0].control, iControl(0, 0, true)) << c.name;
    ASSERT_TRUE(link().t1Running()) << c.name;
    if (c.moreData) queue("more");
    // In one tick: the peer's I frame with P, then its RR with F that
    // acknowledges ours.
    ASSERT_TRUE(receiveI(0, 0, true, "theirs")) << c.name;
    ASSERT_TRUE(receive(sControl(ax25::kRR, 1, true), false)) << c.name;
    std::vector<Sent> answer;
    ASSERT_GT(ticksUntilSent(50, answer), 0) << c.name;
    ASSERT_FALSE(answer.empty()) << c.name;
    EXPECT_EQ(answer[0].type(), ax25::kRR) << c.name;
    EXPECT_TRUE(answer[0].pf()) << c.name;
    EXPECT_FALSE(answer[0].command) << c.name;
    EXPECT_EQ(answer[0].nr(), 1) << c.name;
    if (!c.moreData) continue;
    // What waits goes out after the answer.
    std::vector<Sent> burst = answer.size() > 1
                                  ? std::vector<Sent>(answer.begin() + 1, answer.end())
                                  : std::vector<Sent>{};
    if (burst.empty()) {
      ASSERT_GT(ticksUntilSent(100, burst), 0) << c.name;
    }
    ASSERT_FALSE(burst.empty()) << c.name;
    EXPECT_EQ(burst[0].info, "more") << c.name;
  }
}

TEST_F(LinkTest, UnansweredBurstIsPolledAndResent) {
  params.MAXFRAME = 2;
  connectIncoming();
  queue("a");
  queue("b");
  ASSERT_EQ(tick().size(), 2u);
  std::vector<Sent> f;
  EXPECT_EQ(ticksUntilSent(100, f), link().frackTable()[1]);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, sControl(ax25::kRR, 0, true));
  EXPECT_TRUE(f[0].command);
  EXPECT_EQ(link().state(), LinkState::AwaitingAck);
  // The answer acknowledges one; the other goes out again.
  ASSERT_TRUE(receive(sControl(ax25::kRR, 1, true), false));
  EXPECT_EQ(link().state(), LinkState::Connected);
  EXPECT_GT(ticksUntilSent(50, f), 0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].info, "b");
  EXPECT_EQ(f[0].ns(), 1);
}

TEST_F(LinkTest, DamaLinkSendsOnlyWhenPolled) {
  params.TIMER3 = 60;
  connectIncoming();
  link().setDama(true);
  queue("a");
  queue("b");
  EXPECT_TRUE(tick(40).empty());
  // The master's poll is answered with the data, without P on the last.
  ASSERT_TRUE(receive(sControl(ax25::kRR, 0, true), true));
  EXPECT_EQ(link().holdOffCount(), 0);
  auto f = tick();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].control, iControl(0, 0, false));
  EXPECT_EQ(f[1].control, iControl(1, 0, false));
  EXPECT_TRUE(link().t1Running());
  const int32_t t1 = link().t1Count();
  EXPECT_TRUE(tick(59).empty());
  EXPECT_EQ(link().t1Count(), t1);  // T1 stands still under a master
  // T3 runs out: the link releases itself.
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, ax25::kDISC | kPF);
  EXPECT_TRUE(f[0].command);
  EXPECT_EQ(link().state(), LinkState::AwaitingRelease);
}

TEST_F(LinkTest, T3ExpiryPollsTheIdlePeer) {
  params.TIMER3 = 25;
  connectIncoming();
  std::vector<Sent> f;
  EXPECT_EQ(ticksUntilSent(100, f), 25);  // loaded when the UA went out
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, sControl(ax25::kRR, 0, true));
  EXPECT_TRUE(f[0].command);
  EXPECT_EQ(link().state(), LinkState::AwaitingAck);
}

// A SABM on a running link is answered at once, by one UA (a second one
// made a peer that sets a link up again on a UA it did not ask for loop).
TEST_F(LinkTest, SabmWhileConnectedIsAnsweredAtOnceAndOnce) {
  connectIncoming();
  ASSERT_TRUE(receiveI(0, 0, false, "kept"));
  ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
  auto f = sent();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, ax25::kUA | kPF);
  EXPECT_FALSE(f[0].command);
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(link().state(), LinkState::Connected);
  EXPECT_EQ(link().status(), LinkStatus::Connected);
  EXPECT_EQ(link().vr(), 0);
  EXPECT_EQ(link().receivedWaiting(), 1u);  // the undelivered payload stays

  // Data sent but not acknowledged stays too and goes out again from 0.
  queue("queued");
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(link().va(), 0);
  EXPECT_EQ(link().outstanding(), 1u);
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].info, "queued");
  EXPECT_EQ(f[0].control, iControl(0, 0, true));
}

// One frame from the peer in a given state: the answer, the state and the
// status that follow.
TEST_F(LinkTest, AnswersByStateAndFrame) {
  enum Setup { Fresh, Connected, PeerBusy };
  struct Case {
    const char* name;
    Setup setup;
    uint8_t control;
    bool command;
    int answer;  // control byte expected, -1 for none
    bool answerIsCommand;
    LinkState state;
    LinkStatus status;
  };
  // A SABM always asks for its UA with P (it went without when the DM or
  // UA that caused it had no F).
  const int SABMc = ax25::kSABM | kPF;
  const Case cases[] = {
      {"SABM on a new link", Fresh, ax25::kSABM | kPF, true, ax25::kUA | kPF, false,
       LinkState::Connected, LinkStatus::Connected},
      {"DISC on a new link", Fresh, ax25::kDISC | kPF, true, ax25::kDM | kPF, false,
       LinkState::Disconnected, LinkStatus::Disconnected},
      {"RR on a new link", Fresh, sControl(ax25::kRR, 0, false), false, -1, false,
       LinkState::Disconnected, LinkStatus::Disconnected},
      {"UI on a new link", Fresh, ax25::kUI, true, -1, false, LinkState::Disconnected,
       LinkStatus::New},
      {"DISC while connected", Connected, ax25::kDISC | kPF, true, ax25::kUA | kPF, false,
       LinkState::Disconnected, LinkStatus::Disconnected},
      // A DM ends the link (it was set up again, and the owner never heard).
      {"DM while connected", Connected, ax25::kDM, false, -1, false, LinkState::Disconnected,
       LinkStatus::Disconnected},
      {"FRMR while connected", Connected, ax25::kFRMR, false, SABMc, true,
       LinkState::AwaitingConnection, LinkStatus::Connected},
      {"RR poll while connected", Connected, sControl(ax25::kRR, 0, true), true,
       sControl(ax25::kRR, 0, true), false, LinkState::Connected, LinkStatus::Connected},
      {"RNR while connected", Connected, sControl(ax25::kRNR, 0, false), false, -1, false,
       LinkState::PeerBusy, LinkStatus::Connected},
      {"RR while peer busy", PeerBusy, sControl(ax25::kRR, 0, false), false, -1, false,
       LinkState::Connected, LinkStatus::Connected},
      {"RR poll while peer busy", PeerBusy, sControl(ax25::kRR, 0, true), true,
       sControl(ax25::kRR, 0, true), false, LinkState::Connected, LinkStatus::Connected},
      {"UA while peer busy", PeerBusy, ax25::kUA, false, SABMc, true, LinkState::AwaitingConnection,
       LinkStatus::Connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx.clear();
    renew();
    if (c.setup == Fresh) {
      create();
    } else {
      connectIncoming();
      if (c.setup == PeerBusy) {
        ASSERT_TRUE(receive(sControl(ax25::kRNR, 0, false), false));
      }
    }
    EXPECT_TRUE(receive(c.control, c.command));
    EXPECT_EQ(link().state(), c.state);
    EXPECT_EQ(link().status(), c.status);
    std::vector<Sent> f;
    const int ticks = ticksUntilSent(40, f);
    if (c.answer < 0) {
      EXPECT_EQ(ticks, -1);
      continue;
    }
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].control, c.answer);
    EXPECT_EQ(f[0].command, c.answerIsCommand);
  }
}

TEST_F(LinkTest, HoldOffFollowsEveryAnswerButUaAndDm) {
  ini("[IDIOT]\nIDIOT1200=4\n");
  create();
  ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
  EXPECT_EQ(link().holdOffCount(), 0);  // a UA holds nothing back
  ASSERT_EQ(tick().size(), 1u);
  ASSERT_TRUE(receive(sControl(ax25::kRR, 0, true), true));
  EXPECT_EQ(link().holdOffCount(), 4);
  std::vector<Sent> f;
  EXPECT_EQ(ticksUntilSent(20, f), 4 + 1);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].type(), ax25::kRR);
  // A UA answer lifts a hold-off that is still running.
  ASSERT_TRUE(receive(sControl(ax25::kRR, 0, true), true));
  ASSERT_EQ(link().holdOffCount(), 4);
  ASSERT_TRUE(receive(ax25::kDISC | kPF, true));
  EXPECT_EQ(link().holdOffCount(), 0);
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, ax25::kUA | kPF);
}

TEST_F(LinkTest, WindowAdaptsToRejectsInAutomaticMode) {
  ini("[AUTO]\nMINMAXFRAME=5\n");
  create(true);
  ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
  EXPECT_EQ(link().window(), 7);
  const uint8_t rej = sControl(ax25::kREJ, 0, false);
  const uint8_t rr = sControl(ax25::kRR, 0, false);
  ASSERT_TRUE(receive(rej, false));
  EXPECT_EQ(link().window(), 6);
  EXPECT_EQ(link().adjustCountdown(), 10);
  ASSERT_TRUE(receive(rej, false));
  EXPECT_EQ(link().window(), 5);
  // Ten received frames before it grows again...
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(receive(rr, false));
  EXPECT_EQ(link().window(), 5);
  ASSERT_TRUE(receive(rr, false));
  EXPECT_EQ(link().window(), 6);
  // ...then five for each further step (I frames count, but only a
  // supervisory frame makes the step).
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(receiveI(i, 0, false));
  EXPECT_EQ(link().window(), 6);
  ASSERT_TRUE(receive(rr, false));
  EXPECT_EQ(link().window(), 7);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(receive(rr, false));
  EXPECT_EQ(link().window(), 7);
  // Never below MINMAXFRAME.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(receive(rej, false));
  EXPECT_EQ(link().window(), 5);

  // Manual mode keeps its window.
  AX25CLASS manual;
  params.MAXFRAME = 4;
  manual.Create("QQ1AA", params, tx, 0, timing(false), 0xF0);
  FrameBuffer* b = allocFrame();
  ax25::buildLinkFrame(b, 0, us, peer, nullptr, 0, 7, rej, false);
  manual.Receive(b);
  EXPECT_EQ(manual.window(), 4);
}

// An I frame without a connection is taken for nothing; one with P is
// told there is none. (It used to run T1, and the link it made ended as
// retried out, with a notice to an owner who never had a connection.)
TEST_F(LinkTest, IFrameBeforeConnectionIsAnsweredWithDm) {
  for (bool p : {true, false}) {
    SCOPED_TRACE(p ? "with P" : "without P");
    tx.clear();
    renew();
    create();
    ASSERT_TRUE(receiveI(0, 0, p));
    EXPECT_FALSE(link().t1Running());
    EXPECT_EQ(link().takeReceived(), nullptr);
    EXPECT_EQ(link().state(), LinkState::Disconnected);
    const auto f = tick(10);
    if (p) {
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].control, ax25::kDM | kPF);
      EXPECT_FALSE(f[0].command);
    } else {
      EXPECT_TRUE(f.empty());
    }
    EXPECT_EQ(link().status(), LinkStatus::New);
  }
}

TEST_F(LinkTest, MalformedFramesAreRefusedAndChangeNothing) {
  connectIncoming();
  queue("x");
  const LinkState before = link().state();
  FrameBuffer* b = allocFrame();
  const uint8_t shortFrame[15] = {0};
  appendBytes(b, shortFrame, sizeof shortFrame);
  EXPECT_FALSE(link().Receive(b));
  // Addresses without an end mark up to the frame's end.
  b = allocFrame();
  ax25::buildLinkFrame(b, 0, us, peer, nullptr, 0, 7, ax25::kDISC | kPF, true);
  b->data[14] &= uint8_t(~ax25::kEndBit);
  EXPECT_FALSE(link().Receive(b));
  // Nine digipeaters.
  b = allocFrame();
  uint8_t hdr[1 + 7 * 11 + 1] = {0};
  std::memcpy(hdr + 1, us, 7);
  std::memcpy(hdr + 8, peer, 7);
  for (int i = 0; i < 9; ++i) ax25::encodeCall("DIGI", hdr + 15 + 7 * i);
  hdr[15 + 7 * 8 + 6] |= ax25::kEndBit;
  hdr[15 + 7 * 9] = ax25::kDISC | kPF;
  appendBytes(b, hdr, 15 + 7 * 9 + 1);
  EXPECT_FALSE(link().Receive(b));
  EXPECT_EQ(link().state(), before);
  EXPECT_EQ(link().outstanding(), 1u);
  EXPECT_EQ(link().receivedWaiting(), 0u);
  EXPECT_FALSE(link().Receive(nullptr));
}

TEST_F(LinkTest, LongDataIsSplitIntoFramesThatFit) {
  // The largest PACLEN a port may set: an I frame with eight digipeaters
  // still fits a frame buffer.
  params.PACLEN = int32_t(AX25CLASS::kMaxPayload);
  connectIncoming();
  uint8_t path[8][10] = {};
  for (auto& d : path) ax25::encodeCall("DIGI", d);
  link().setDigipeaters(path[0], 8, 10);
  std::string data(2 * AX25CLASS::kMaxPayload + 10, 'z');
  queue(data);
  EXPECT_EQ(link().outstanding(), 3u);
  auto f = tick();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].info.size() + f[1].info.size() + f[2].info.size(), data.size());
  EXPECT_EQ(f[2].info.size(), 10u);
}

TEST_F(LinkTest, ChannelGrabCountFollowsTheDamaFlag) {
  std::atomic<int32_t> grab{0};
  std::atomic<uint8_t> request{0};
  connectIncoming();
  link().attachChannelGrab(&grab, &request);
  link().setDama(true);
  link().setDama(true);
  EXPECT_EQ(grab, 1);
  EXPECT_EQ(request, 1);
  request = 0;
  // A restart keeps the flag and the count: the SABM's own DAMA bit has
  // decided it (the engine turns it off for a SABM without the bit).
  ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
  EXPECT_TRUE(link().isDama());
  EXPECT_EQ(grab, 1);
  EXPECT_EQ(request, 0);
  link().setDama(true);
  link().setDama(false);
  EXPECT_EQ(grab, 0);
  {
    AX25CLASS other;
    other.Create("QQ1AA", params, tx, 0, timing(false), 0xF0);
    other.attachChannelGrab(&grab, &request);
    other.setDama(true);
    EXPECT_EQ(grab, 1);
  }
  EXPECT_EQ(grab, 0);  // gone with the link
}

// Both stations busy: the peer's I frames acknowledge what it has; the
// frames of ours it has not had yet are not queued again for each one.
TEST_F(LinkTest, PeerDataDoesNotRestartABurstStillInFlight) {
  params.MAXFRAME = 3;
  connectIncoming();
  for (const char* s : {"a", "b", "c", "d"}) queue(s);
  auto f = tick();
  ASSERT_EQ(f.size(), 3u);
  ASSERT_TRUE(link().t1Running());
  // The peer's data, sent before it heard our burst: it acknowledges none.
  ASSERT_TRUE(receiveI(0, 0, false, "x"));
  EXPECT_TRUE(link().t1Running());
  std::vector<Sent> out;
  for (int i = 0; i < 5; ++i)
    for (const Sent& s : tick()) EXPECT_FALSE(s.isI()) << "burst resent at tick " << i;
  // Its next frame acknowledges all three: the fourth payload goes, alone.
  ASSERT_TRUE(receiveI(1, 3, false, "y"));
  EXPECT_FALSE(link().t1Running());
  EXPECT_EQ(link().outstanding(), 1u);
  ASSERT_GT(ticksUntilSent(50, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].info, "d");
  EXPECT_EQ(out[0].control & 0x0E, 3 << 1);  // N(S) 3
}

// Data queued before the UA to a SABM went out waits for the UA.
TEST_F(LinkTest, DataWaitsForThePendingUa) {
  create();
  ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
  queue("welcome");
  auto f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, ax25::kUA | kPF);
  f = tick();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].info, "welcome");
}

}  // namespace
}  // namespace kvx
