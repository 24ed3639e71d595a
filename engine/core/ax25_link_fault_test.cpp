// Faults of the link found by running it against other stacks, tick by
// tick: polls answered while data waits, rejects, resets, partial
// acknowledgements and a port without room.
#include "engine/core/ax25_link_test.h"

namespace kvx {
namespace {

using namespace linktest;
using ax25::kPF;

class LinkFaultTest : public LinkTest {
 protected:
  std::vector<Sent> nextSending(int limit = 60) {
    std::vector<Sent> f;
    ticksUntilSent(limit, f);
    return f;
  }
  // Every frame sent over n ticks.
  std::vector<Sent> over(int n) {
    std::vector<Sent> all;
    for (int i = 0; i < n; ++i)
      for (const Sent& s : tick()) all.push_back(s);
    return all;
  }
};

// A command with P gets its answer with F, whatever waits to be sent.
TEST_F(LinkFaultTest, APollIsAnsweredWithFWhileDataWaits) {
  struct Case {
    const char* name;
    bool iFrame;
    uint8_t control;
    uint8_t answerType;
  } cases[] = {
      {"RR command with P", false, sControl(ax25::kRR, 0, true), ax25::kRR},
      {"REJ command with P", false, sControl(ax25::kREJ, 0, true), ax25::kRR},
      {"I frame with P", true, iControl(0, 0, true), ax25::kRR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx.clear();
    renew();
    connectIncoming();
    queue("waiting one");
    queue("waiting two");
    if (c.iFrame)
      ASSERT_TRUE(receiveI(0, 0, true));
    else
      ASSERT_TRUE(receive(c.control, true));
    bool answered = false;
    for (const Sent& s : over(60)) {
      if (!s.isI() && !s.command && s.pf() && s.type() == c.answerType) answered = true;
      if (s.isI()) {
        EXPECT_TRUE(answered) << "data went out before the answer to the poll";
      }
    }
    EXPECT_TRUE(answered);
  }
}

// A REJ waiting for its response time is not lost to the data behind it.
TEST_F(LinkFaultTest, APendingRejectIsNotLostToABurst) {
  connectIncoming();
  queue("data");
  ASSERT_TRUE(receiveI(2, 0, false));  // frames 0 and 1 were lost
  bool rejected = false;
  for (const Sent& s : over(60))
    if (!s.isI() && s.type() == ax25::kREJ && s.nr() == 0) rejected = true;
  EXPECT_TRUE(rejected);
}

// Connected data goes out in I frames of at most 256 bytes (the default
// PACLEN), in order, whatever the length the client hands over.
TEST_F(LinkFaultTest, DataIsSplitIntoIFramesOfAtMost256Bytes) {
  params.MAXFRAME = 7;
  connectIncoming();
  std::string data;
  for (int i = 0; i < 700; ++i) data += char('a' + i % 26);
  queue(data);
  const auto f = tick();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].info, data.substr(0, 256));
  EXPECT_EQ(f[1].info, data.substr(256, 256));
  EXPECT_EQ(f[2].info, data.substr(512));
}

// A SABM in any connected state starts the link over: both sequence
// numbers from 0, one UA.
TEST_F(LinkFaultTest, SabmInEveryConnectedStateResetsTheSequenceNumbers) {
  params.TIMER3 = 20;
  const std::vector<std::pair<const char*, LinkState>> states = {
      {"connected", LinkState::Connected},
      {"reject sent", LinkState::RejectSent},
      {"awaiting acknowledgement", LinkState::AwaitingAck},
      {"peer busy", LinkState::PeerBusy},
      {"peer busy, awaiting acknowledgement", LinkState::PeerBusyAwaitingAck},
      {"peer busy, reject sent", LinkState::PeerBusyRejectSent},
  };
  for (const auto& [name, want] : states) {
    SCOPED_TRACE(name);
    tx.clear();
    renew();
    connectIncoming();
    ASSERT_TRUE(receiveI(0, 0, false, "one"));  // V(R) 1
    queue("ours");
    ASSERT_EQ(tick().size(), 1u);  // V(S) 1
    const bool busy = want == LinkState::PeerBusy || want == LinkState::PeerBusyAwaitingAck ||
                      want == LinkState::PeerBusyRejectSent || want == LinkState::RejectSent;
    if (busy) {
      ASSERT_TRUE(receive(sControl(ax25::kRNR, 0, false), false));
    }
    if (want == LinkState::PeerBusyRejectSent || want == LinkState::RejectSent) {
      ASSERT_TRUE(receiveI(3, 0, false));
    }
    if (want == LinkState::RejectSent) {
      ASSERT_TRUE(receive(sControl(ax25::kRR, 0, true), false));
    }
    if (want == LinkState::AwaitingAck || want == LinkState::PeerBusyAwaitingAck) over(25);
    ASSERT_EQ(link().state(), want);
    tx.clear();

    ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
    int uas = 0;
    for (const Sent& s : over(40))
      if (s.control == (ax25::kUA | kPF)) ++uas;
    EXPECT_EQ(uas, 1);
    EXPECT_EQ(link().vr(), 0);
    EXPECT_EQ(link().va(), 0);
    // The peer's fresh first frame is taken, not rejected.
    ASSERT_TRUE(receiveI(0, 0, true, "fresh"));
    const auto f = nextSending();
    ASSERT_FALSE(f.empty());
    EXPECT_NE(f[0].type(), ax25::kREJ);
    EXPECT_EQ(link().vr(), 1);
  }
}

// A DM while connected ends the link; it does not set it up again.
TEST_F(LinkFaultTest, DmWhileConnectedEndsTheLink) {
  connectIncoming();
  queue("never sent");
  ASSERT_TRUE(receive(ax25::kDM, false));
  EXPECT_EQ(link().state(), LinkState::Disconnected);
  EXPECT_EQ(link().status(), LinkStatus::Disconnected);
  for (const Sent& s : over(40)) EXPECT_NE(s.control & ~kPF, ax25::kSABM);
}

// An FRMR sets the link up again and keeps what the client queued.
TEST_F(LinkFaultTest, FrmrResetsTheLinkAndKeepsTheQueuedData) {
  connectIncoming();
  ASSERT_TRUE(receive(sControl(ax25::kRNR, 0, false), false));  // nothing goes out yet
  queue("kept");
  ASSERT_TRUE(receive(ax25::kFRMR, false));
  const auto sabm = nextSending();
  ASSERT_EQ(sabm.size(), 1u);
  EXPECT_EQ(sabm[0].control, ax25::kSABM | kPF);
  ASSERT_TRUE(receive(ax25::kUA | kPF, false));
  EXPECT_EQ(link().state(), LinkState::Connected);
  const auto f = nextSending();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].info, "kept");
  EXPECT_EQ(f[0].ns(), 0);
}

// An acknowledgement of part of a burst releases what it names; the rest
// waits for its own acknowledgement, a REJ or T1, and T1 keeps running.
TEST_F(LinkFaultTest, APartialAcknowledgementResendsNothing) {
  params.MAXFRAME = 4;
  connectIncoming();
  for (const char* s : {"a", "b", "c", "d"}) queue(s);
  ASSERT_EQ(tick().size(), 4u);
  ASSERT_TRUE(receive(sControl(ax25::kRR, 2, false), false));
  EXPECT_EQ(link().outstanding(), 2u);
  EXPECT_TRUE(link().t1Running());
  for (const Sent& s : over(20)) EXPECT_FALSE(s.isI()) << "sent again: " << s.info;
  // The peer's own I frame with an N(R) does the same.
  ASSERT_TRUE(receiveI(0, 3, false, "x"));
  EXPECT_EQ(link().outstanding(), 1u);
  EXPECT_TRUE(link().t1Running());
  for (const Sent& s : over(20)) EXPECT_FALSE(s.isI()) << "sent again: " << s.info;
  // A REJ resends from its N(R), once.
  ASSERT_TRUE(receive(sControl(ax25::kREJ, 3, false), false));
  int resent = 0;
  for (const Sent& s : over(40)) {
    if (!s.isI()) continue;
    EXPECT_EQ(s.info, "d");
    ++resent;
  }
  EXPECT_EQ(resent, 1);
}

// A REJ that comes while the burst's poll is still on its way (in the TNC,
// or not yet answered) is followed by the answer to that poll: it speaks
// of the frames before the REJ, which already go again, and nothing goes
// a second time. An answer that shows frames of the new burst arrived is
// the new burst's: what it lacks goes again.
TEST_F(LinkFaultTest, TheAnswerToAPollMadeBeforeARejectSendsNothingAgain) {
  struct Case {
    const char* name;
    int answerNr;  // N(R) of the RR with F after the burst the REJ caused
    std::vector<std::string> resent;
  } cases[] = {
      {"the answer to the poll before the REJ", 0, {}},
      {"the answer to the burst after it, the last frame lost", 2, {"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx.clear();
    renew();
    connectIncoming();
    for (const char* d : {"a", "b", "c"}) queue(d);
    ASSERT_EQ(tick().size(), 3u);
    ASSERT_TRUE(receive(sControl(ax25::kREJ, 0, false), false));  // frame 0 was lost
    std::vector<std::string> again;
    for (const Sent& s : over(20))
      if (s.isI()) again.push_back(s.info);
    ASSERT_EQ(again, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(receive(sControl(ax25::kRR, c.answerNr, true), false));
    std::vector<std::string> data;
    for (const Sent& s : over(20))
      if (s.isI()) data.push_back(s.info);
    EXPECT_EQ(data, c.resent);
    // The answer to the last burst's poll releases everything.
    ASSERT_TRUE(receive(sControl(ax25::kRR, 3, true), false));
    EXPECT_EQ(link().outstanding(), 0u);
    EXPECT_FALSE(link().pollOpen());
  }
}

// Frames of a burst still waiting in the TNC are not queued again; new
// data follows once the burst's poll is answered.
TEST_F(LinkFaultTest, FramesStillInTheTncAreNotSentAgain) {
  params.MAXFRAME = 7;
  connectIncoming();
  for (int i = 0; i < 3; ++i) queue("p" + std::to_string(i));
  ASSERT_EQ(tick().size(), 3u);
  // The peer's RR and I frame, sent before it heard any of them.
  ASSERT_TRUE(receive(sControl(ax25::kRR, 0, false), false));
  ASSERT_TRUE(receiveI(0, 0, false, "x"));
  queue("p3");
  for (const Sent& s : over(20)) EXPECT_FALSE(s.isI()) << "sent again: " << s.info;
  // The answer to the burst's P: all three arrived.
  ASSERT_TRUE(receive(sControl(ax25::kRR, 3, true), false));
  std::vector<std::string> data;
  for (const Sent& s : over(20))
    if (s.isI()) data.push_back(s.info);
  EXPECT_EQ(data, std::vector<std::string>{"p3"});
}

// Answers go before data even when the port's queue leaves no room for
// the data after them; the data then waits for room. (A plain RR is left
// out only when an I frame goes with its N(R).)
TEST_F(LinkFaultTest, AnswersGoWhenThePortHasNoRoomForData) {
  params.MAXFRAME = 2;
  connectIncoming();
  queue("waits");
  // A frame still waiting for the TNC (another link's would do the same).
  FrameBuffer* other = allocFrame();
  ax25::buildLinkFrame(other, 0x10, peer, us, nullptr, 0, 7, ax25::kUI, true);
  tx.append(other);
  ASSERT_TRUE(receiveI(0, 0, true, "x"));
  link().Tick();
  const auto f = sent();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].control, ax25::kUI);
  EXPECT_EQ(f[1].control, sControl(ax25::kRR, 1, true));
  // The data goes once there is room.
  std::vector<std::string> data;
  for (const Sent& s : over(20))
    if (s.isI()) data.push_back(s.info);
  EXPECT_EQ(data, std::vector<std::string>{"waits"});
}

// While the peer is busy it is polled on T1, not after T3.
TEST_F(LinkFaultTest, ABusyPeerIsPolledOnT1) {
  params.TIMER3 = 400;
  connectIncoming();
  queue("a");
  ASSERT_EQ(tick().size(), 1u);
  ASSERT_TRUE(receive(sControl(ax25::kRNR, 0, false), false));
  std::vector<Sent> f;
  const int ticks = ticksUntilSent(200, f);
  EXPECT_GT(ticks, 0);
  EXPECT_LE(ticks, link().frackTable()[0] + 1);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[0].control, sControl(ax25::kRR, 0, true));
  EXPECT_TRUE(f[0].command);
}

}  // namespace
}  // namespace kvx
