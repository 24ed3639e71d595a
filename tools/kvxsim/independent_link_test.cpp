// kvxsim's independent data link, frame by frame on an injected clock:
// frames from the peer go in as control bytes, and what the link would put
// on the air is taken and written as short texts ("I s0 r1", "RR r2 F",
// "SABM cmd P") so that each case reads as an exchange.
#include "tools/kvxsim/independent_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kvxsim/sim_random.h"

namespace kvx::sim {
namespace {

using Fault = IndependentLink::Fault;
using End = IndependentLink::End;
using State = IndependentLink::State;

constexpr uint8_t kPF = 0x10;
constexpr uint8_t RR = 0x01, RNR = 0x05, REJ = 0x09;
constexpr uint8_t SABM = 0x2F, SABME = 0x6F, DISC = 0x43, DM = 0x0F, UA = 0x63, FRMR = 0x87;
constexpr uint8_t UI = 0x03;

uint8_t iFrame(int ns, int nr, bool p = false) {
  return uint8_t((ns << 1) | (nr << 5) | (p ? kPF : 0));
}
uint8_t sFrame(uint8_t type, int nr, bool pf = false) {
  return uint8_t(type | (nr << 5) | (pf ? kPF : 0));
}
uint8_t uFrame(uint8_t type, bool pf = false) {
  return uint8_t(type | (pf ? kPF : 0));
}

std::string describe(uint8_t c, bool command) {
  std::string s;
  if ((c & 1) == 0) {
    s = "I s" + std::to_string((c >> 1) & 7) + " r" + std::to_string(c >> 5);
  } else if ((c & 3) == 1) {
    const uint8_t t = c & 0x0F;
    s = t == RR ? "RR" : t == RNR ? "RNR" : t == REJ ? "REJ" : "S?";
    s += " r" + std::to_string(c >> 5);
  } else {
    const uint8_t u = uint8_t(c & ~kPF);
    s = u == SABM ? "SABM" : u == DISC ? "DISC" : u == DM ? "DM" : u == UA ? "UA" : "U?";
  }
  if (command && (c & 1) != 0) s += " cmd";
  if (c & kPF) s += command ? " P" : " F";
  return s;
}

using Frames = std::vector<std::string>;

struct Harness {
  explicit Harness(IndependentLinkConfig c = quick()) : link(c) {
    link.events.connected = [this](bool in) {
      log.push_back(in ? "connected in" : "connected out");
    };
    link.events.data = [this](const uint8_t* p, size_t n) {
      data.append(reinterpret_cast<const char*>(p), n);
    };
    link.events.ended = [this](End e) { log.push_back(std::string("ended ") + toString(e)); };
    link.events.fault = [this](Fault f) { faults.push_back(f); };
  }
  static IndependentLinkConfig quick() {
    IndependentLinkConfig c;
    c.window = 4;
    c.retries = 3;
    c.repeatLimit = 2;
    c.t1 = 1000;
    c.t3 = 10000;
    return c;
  }
  // Everything the link would send now, in order.
  Frames out() {
    Frames f;
    LinkFrame lf;
    while (link.hasFrame()) {
      EXPECT_TRUE(link.takeFrame(lf, now));
      f.push_back(describe(lf.control, lf.command));
      if ((lf.control & 1) == 0) sentInfo.push_back(std::string(lf.info.begin(), lf.info.end()));
      if (f.size() > 100) break;
    }
    EXPECT_FALSE(link.takeFrame(lf, now)) << "hasFrame said there was none";
    return f;
  }
  void in(uint8_t control, bool command, const std::string& info = "") {
    link.receive(control, command, reinterpret_cast<const uint8_t*>(info.data()), info.size(), now);
  }
  void after(SimTime dt) {
    now += dt;
    link.runTimers(now);
  }
  void queue(const std::string& s) {
    ASSERT_TRUE(link.send(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  // A connection the peer asked for, with nothing sent yet.
  void connectedByPeer() {
    in(uFrame(SABM, true), true);
    ASSERT_EQ(out(), Frames{"UA F"});
    ASSERT_EQ(link.state(), State::Connected);
  }

  IndependentLink link;
  SimTime now = 0;
  std::vector<std::string> log;
  std::vector<Fault> faults;
  std::string data;
  std::vector<std::string> sentInfo;
};

TEST(IndependentLink, ConnectsAndReleasesFromEitherEnd) {
  Harness h;
  h.link.connect(h.now);
  EXPECT_EQ(h.link.state(), State::AwaitingConnection);
  EXPECT_FALSE(h.link.t1Running());  // T1 starts when the SABM is on the air
  EXPECT_EQ(h.out(), Frames{"SABM cmd P"});
  EXPECT_TRUE(h.link.t1Running());
  h.in(uFrame(UA, false), false);  // an answer must carry F
  EXPECT_EQ(h.link.state(), State::AwaitingConnection);
  h.in(uFrame(UA, true), false);
  EXPECT_EQ(h.link.state(), State::Connected);
  EXPECT_FALSE(h.link.t1Running());
  EXPECT_TRUE(h.link.t3Running());
  // What came in is acknowledged before the DISC.
  h.in(iFrame(0, 0), true, "last");
  h.link.disconnect(h.now);
  EXPECT_EQ(h.out(), (Frames{"RR r1", "DISC cmd P"}));
  h.in(uFrame(UA, true), false);
  EXPECT_EQ(h.link.state(), State::Disconnected);
  EXPECT_TRUE(h.link.idle());
  EXPECT_EQ(h.log, (std::vector<std::string>{"connected out", "ended released"}));
  EXPECT_EQ(h.faults, std::vector<Fault>{Fault::UaWithoutF});

  Harness p;
  p.connectedByPeer();
  p.in(uFrame(DISC, true), true);
  EXPECT_EQ(p.out(), Frames{"UA F"});
  EXPECT_EQ(p.log, (std::vector<std::string>{"connected in", "ended released by the peer"}));
}

TEST(IndependentLink, WithoutAConnectionCommandsWithPGetDm) {
  struct Case {
    uint8_t control;
    bool command;
    Frames answer;
  } cases[] = {
      {uFrame(DISC, true), true, {"DM F"}},  {uFrame(SABME, true), true, {"DM F"}},
      {sFrame(RR, 0, true), true, {"DM F"}}, {iFrame(0, 0, true), true, {"DM F"}},
      {uFrame(UI, true), true, {"DM F"}},    {iFrame(0, 0), true, {}},
      {sFrame(RR, 0, true), false, {}},      {uFrame(UA, true), false, {}},
      {uFrame(DM, true), false, {}},         {sFrame(REJ, 3), true, {}},
  };
  for (const Case& c : cases) {
    Harness h;
    h.in(c.control, c.command, "x");
    EXPECT_EQ(h.out(), c.answer) << describe(c.control, c.command);
    EXPECT_EQ(h.link.state(), State::Disconnected);
    EXPECT_TRUE(h.link.idle());
  }
}

TEST(IndependentLink, AnUnansweredCallEndsAfterN2Repeats) {
  Harness h;  // N2 = 3
  h.link.connect(h.now);
  int sabms = 0;
  for (int i = 0; i < 10 && h.link.state() == State::AwaitingConnection; ++i) {
    sabms += int(h.out().size());
    h.after(1000);
  }
  EXPECT_EQ(sabms, 4);
  EXPECT_EQ(h.log, std::vector<std::string>{"ended retried out"});
  // A DM with F is a refusal.
  Harness r;
  r.link.connect(r.now);
  r.out();
  r.in(uFrame(DM, true), false);
  EXPECT_EQ(r.log, std::vector<std::string>{"ended refused by the peer (DM)"});
}

TEST(IndependentLink, SendsAWindowAndReleasesOnEveryValidNr) {
  Harness h;  // window 4
  h.connectedByPeer();
  for (int i = 0; i < 7; ++i) h.queue("p" + std::to_string(i));
  EXPECT_EQ(h.out(), (Frames{"I s0 r0", "I s1 r0", "I s2 r0", "I s3 r0"}));
  EXPECT_TRUE(h.link.t1Running());
  EXPECT_FALSE(h.link.t3Running());
  // A partial acknowledgement opens the window by what it releases and
  // restarts T1; nothing is sent again.
  h.after(600);
  h.in(sFrame(RR, 2), false);
  EXPECT_EQ(h.link.va(), 2);
  EXPECT_EQ(h.out(), (Frames{"I s4 r0", "I s5 r0"}));
  h.after(600);
  EXPECT_EQ(h.link.state(), State::Connected);  // T1 was restarted at 600
  // The peer's own I frame acknowledges too.
  h.in(iFrame(0, 6), true, "hi");
  EXPECT_EQ(h.link.va(), 6);
  EXPECT_EQ(h.out(), (Frames{"I s6 r1"}));  // and its N(R) rides on our frame
  h.in(sFrame(RR, 7), false);
  EXPECT_FALSE(h.link.t1Running());
  EXPECT_TRUE(h.link.t3Running());
  EXPECT_EQ(h.link.bytesWaiting(), 0u);
  EXPECT_EQ(h.link.counters().iResent, 0u);
  EXPECT_EQ(h.sentInfo, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p6"}));
  EXPECT_EQ(h.data, "hi");
}

TEST(IndependentLink, RejResendsFromItsNr) {
  Harness h;
  h.connectedByPeer();
  for (int i = 0; i < 5; ++i) h.queue("p" + std::to_string(i));
  h.out();
  h.in(sFrame(REJ, 1), false);
  EXPECT_EQ(h.out(), (Frames{"I s1 r0", "I s2 r0", "I s3 r0", "I s4 r0"}));
  EXPECT_EQ(h.link.counters().iResent, 3u);
  // A REJ command with P is answered as well.
  h.in(sFrame(REJ, 4, true), true);
  EXPECT_EQ(h.out(), (Frames{"RR r0 F", "I s4 r0"}));
}

TEST(IndependentLink, T1PollsAndTimerRecoveryEndsOnlyWithF) {
  Harness h;
  h.connectedByPeer();
  for (int i = 0; i < 3; ++i) h.queue("p" + std::to_string(i));
  h.out();
  h.after(1000);
  EXPECT_EQ(h.link.state(), State::TimerRecovery);
  EXPECT_EQ(h.out(), Frames{"RR r0 cmd P"});  // a poll, not the frames again
  // Neither an answer without F nor the peer's data ends the recovery,
  // though both acknowledge.
  h.in(sFrame(RR, 1), false);
  h.in(iFrame(0, 1), true, "x");
  EXPECT_EQ(h.link.state(), State::TimerRecovery);
  EXPECT_EQ(h.link.va(), 1);
  // Nor does a poll of the peer's, which is answered with F.
  h.in(sFrame(RR, 1, true), true);
  EXPECT_EQ(h.out(), Frames{"RR r1 F"});
  EXPECT_EQ(h.link.state(), State::TimerRecovery);
  // The answer with F: what it lacks goes again.
  h.in(sFrame(RR, 2, true), false);
  EXPECT_EQ(h.link.state(), State::Connected);
  EXPECT_EQ(h.out(), Frames{"I s2 r1"});
  EXPECT_EQ(h.link.counters().polls, 1u);
  EXPECT_EQ(h.link.counters().pollsAnswered, 1u);
}

TEST(IndependentLink, UnansweredPollsGiveUpAfterN2) {
  Harness h;  // N2 = 3
  h.connectedByPeer();
  h.queue("lost");
  h.out();
  Frames all;
  for (int i = 0; i < 6 && h.link.state() != State::Disconnected; ++i) {
    h.after(1000);
    for (const auto& f : h.out()) all.push_back(f);
  }
  EXPECT_EQ(all, (Frames{"RR r0 cmd P", "RR r0 cmd P", "RR r0 cmd P", "DM"}));
  EXPECT_EQ(h.link.counters().pollsTimedOut, 3u);
  EXPECT_EQ(h.link.counters().bytesDropped, 4u);
  EXPECT_EQ(h.log.back(), "ended retried out");
}

TEST(IndependentLink, T3PollsAnIdleLink) {
  Harness h;
  h.connectedByPeer();
  h.after(9999);
  EXPECT_TRUE(h.out().empty());
  h.after(1);
  EXPECT_EQ(h.out(), Frames{"RR r0 cmd P"});
  h.in(sFrame(RR, 0, true), false);
  EXPECT_EQ(h.link.state(), State::Connected);
  EXPECT_TRUE(h.link.t3Running());
}

TEST(IndependentLink, FaultsOfThePeerReestablishTheLink) {
  struct Case {
    const char* what;
    uint8_t control;
    bool command;
    std::string info;
    Fault fault;
  } cases[] = {
      {"UA while connected", uFrame(UA, true), false, "", Fault::UnexpectedUa},
      {"FRMR", uFrame(FRMR, false), false, "abc", Fault::Frmr},
      {"RR beyond V(S)", sFrame(RR, 3), false, "", Fault::InvalidNr},
      {"I frame acknowledging what was never sent", iFrame(0, 5), true, "x", Fault::InvalidNr},
      {"I field of 257 bytes", iFrame(0, 0), true, std::string(257, 'x'), Fault::InfoTooLong},
  };
  for (const Case& c : cases) {
    Harness h;
    h.connectedByPeer();
    h.queue("a");
    h.queue("b");
    EXPECT_EQ(h.out().size(), 2u);  // V(S) = 2
    h.in(c.control, c.command, c.info);
    EXPECT_EQ(h.faults, std::vector<Fault>{c.fault}) << c.what;
    EXPECT_EQ(h.out(), Frames{"SABM cmd P"}) << c.what;
    EXPECT_EQ(h.link.state(), State::AwaitingConnection) << c.what;
    EXPECT_EQ(h.link.counters().bytesDropped, 2u) << c.what;
    EXPECT_TRUE(h.data.empty()) << c.what;
    h.in(uFrame(UA, true), false);
    EXPECT_EQ(h.link.state(), State::Connected) << c.what;
    EXPECT_EQ(h.log, std::vector<std::string>{"connected in"}) << c.what;  // not news
  }
  // 256 bytes are taken.
  Harness h;
  h.connectedByPeer();
  h.in(iFrame(0, 0, true), true, std::string(256, 'y'));
  EXPECT_EQ(h.out(), Frames{"RR r1 F"});
  EXPECT_EQ(h.data.size(), 256u);
}

TEST(IndependentLink, SabmWhileConnectedStartsBothSidesOver) {
  Harness h;
  h.connectedByPeer();
  h.in(iFrame(0, 0), true, "x");
  h.queue("out");
  EXPECT_EQ(h.out(), Frames{"I s0 r1"});
  h.in(uFrame(SABM, true), true);
  EXPECT_EQ(h.out(), Frames{"UA F"});
  EXPECT_EQ(h.faults, std::vector<Fault>{Fault::PeerReset});
  EXPECT_EQ(h.link.vs(), 0);
  EXPECT_EQ(h.link.vr(), 0);
  EXPECT_EQ(h.link.counters().bytesDropped, 3u);  // it may never have had it
  // Nothing outstanding: what waits to be sent stays.
  h.queue("later");
  h.in(uFrame(SABM, true), true);
  EXPECT_EQ(h.out(), (Frames{"UA F", "I s0 r0"}));

  // Before anything has passed, a SABM is the caller's again (our UA was
  // lost): no fault, and what was out goes again from 0.
  Harness f;
  f.connectedByPeer();
  f.queue("welcome");
  EXPECT_EQ(f.out(), Frames{"I s0 r0"});
  f.in(uFrame(SABM, true), true);
  EXPECT_EQ(f.out(), (Frames{"UA F", "I s0 r0"}));
  EXPECT_TRUE(f.faults.empty());
  EXPECT_EQ(f.sentInfo, (std::vector<std::string>{"welcome", "welcome"}));
}

TEST(IndependentLink, ReceivingAcknowledgesLateAndRejectsOnce) {
  Harness h;
  h.connectedByPeer();
  // Frames without P: one acknowledgement, built when it goes out, covers
  // all that came before it.
  h.in(iFrame(0, 0), true, "a");
  h.in(iFrame(1, 0), true, "b");
  EXPECT_EQ(h.out(), Frames{"RR r2"});
  // A gap: one REJ (F as the frame's P), then silence until it is filled,
  // except for polls.
  h.in(iFrame(3, 0), true, "d");
  h.in(iFrame(4, 0), true, "e");
  EXPECT_EQ(h.out(), Frames{"REJ r2"});
  h.in(iFrame(5, 0, true), true, "f");
  EXPECT_EQ(h.out(), Frames{"RR r2 F"});
  h.in(iFrame(2, 0), true, "c");
  h.in(iFrame(3, 0, true), true, "d");
  EXPECT_EQ(h.out(), Frames{"RR r4 F"});
  h.in(iFrame(5, 0), true, "f");  // a new gap is rejected again
  EXPECT_EQ(h.out(), Frames{"REJ r4"});
  EXPECT_EQ(h.data, "abcd");
  EXPECT_EQ(h.link.counters().rejectsSent, 2u);
  // An I frame in response form is not taken.
  h.in(iFrame(4, 0), false, "e");
  EXPECT_EQ(h.faults, std::vector<Fault>{Fault::IResponse});
  EXPECT_EQ(h.data, "abcd");
}

TEST(IndependentLink, RepeatsOfOneFrameBeyondTheLimitEndTheLink) {
  Harness h;  // repeat limit 2
  h.connectedByPeer();
  h.in(iFrame(0, 0), true, "same");
  h.in(iFrame(1, 0), true, "next");
  h.out();
  h.in(iFrame(0, 0), true, "same");
  h.in(iFrame(0, 0), true, "same");
  EXPECT_EQ(h.link.counters().repeatsReceived, 2u);
  EXPECT_EQ(h.link.state(), State::Connected);
  // A frame with the number of one we had but other content is no repeat.
  h.in(iFrame(1, 0), true, "other");
  EXPECT_EQ(h.link.counters().repeatsReceived, 2u);
  h.out();
  h.in(iFrame(0, 0), true, "same");
  EXPECT_EQ(h.link.state(), State::AwaitingRelease);
  EXPECT_EQ(h.out(), Frames{"DISC cmd P"});
  h.in(uFrame(UA, true), false);
  EXPECT_EQ(h.log.back(), "ended too many repeats of one I frame");
  EXPECT_EQ(h.link.counters().mostRepeatsOfOne, 3u);

  // Our own frame sent N2 + 1 times and still asked for: given up too.
  Harness s;  // N2 = 3
  s.connectedByPeer();
  s.queue("stuck");
  s.out();
  for (int i = 0; i < 3; ++i) {
    s.in(sFrame(REJ, 0), false);
    EXPECT_EQ(s.out(), Frames{"I s0 r0"}) << i;
  }
  s.in(sFrame(REJ, 0), false);
  EXPECT_EQ(s.out(), Frames{"DISC cmd P"});
  EXPECT_EQ(s.link.counters().mostSendsOfOne, 4u);
}

TEST(IndependentLink, ABusyPeerIsPolledOnT1) {
  Harness h;
  h.connectedByPeer();
  h.queue("a");
  h.queue("b");
  h.out();
  h.in(sFrame(RNR, 1), false);
  EXPECT_TRUE(h.link.peerBusy());
  EXPECT_TRUE(h.link.t1Running());
  EXPECT_TRUE(h.out().empty());  // nothing for a busy peer
  h.after(1000);
  EXPECT_EQ(h.out(), Frames{"RR r0 cmd P"});
  h.in(sFrame(RR, 1, true), false);
  EXPECT_EQ(h.out(), Frames{"I s1 r0"});
}

TEST(IndependentLink, DataIsCutToN1AndBoundedInAll) {
  IndependentLinkConfig c = Harness::quick();
  c.maxInfo = 100;
  c.maxQueued = 1000;
  Harness h(c);
  EXPECT_FALSE(h.link.send(reinterpret_cast<const uint8_t*>("x"), 1));  // no connection
  h.connectedByPeer();
  const std::string big(250, 'z');
  h.queue(big);
  EXPECT_EQ(h.out().size(), 3u);
  EXPECT_EQ(h.sentInfo, (std::vector<std::string>{std::string(100, 'z'), std::string(100, 'z'),
                                                  std::string(50, 'z')}));
  const std::string more(800, 'm');
  EXPECT_FALSE(h.link.send(reinterpret_cast<const uint8_t*>(more.data()), more.size()));
  EXPECT_EQ(h.link.bytesWaiting(), 250u);
}

// Whatever a peer sends, in whatever order and at whatever time, the link
// says truly whether it has a frame, never gives more than a window out,
// and keeps its queue bounded.
TEST(IndependentLink, RandomFramesKeepTheLinkConsistent) {
  SimRandom rng(7);
  const uint8_t kinds[] = {RR, RNR, REJ, SABM, DISC, DM, UA, FRMR, SABME, UI, 0x0D, 0xAF};
  for (int run = 0; run < 200; ++run) {
    Harness h;
    if (run % 2) h.link.connect(h.now);
    for (int step = 0; step < 200; ++step) {
      const uint64_t r = rng.next();
      switch (r % 6) {
        case 0:
          h.after(SimTime(r >> 8) % 1500);
          break;
        case 1:
          h.link.send(reinterpret_cast<const uint8_t*>("data"), 4);
          break;
        case 2:
          h.in(iFrame(int(r >> 8) & 7, int(r >> 11) & 7, (r >> 14) & 1), (r >> 15) & 1,
               std::string(size_t(r >> 16) % 300, 'q'));
          break;
        case 3: {
          const uint8_t k = kinds[(r >> 8) % (sizeof kinds)];
          const uint8_t c =
              (k & 3) == 1 ? sFrame(k, int(r >> 12) & 7, (r >> 15) & 1) : uFrame(k, (r >> 15) & 1);
          h.in(c, (r >> 16) & 1);
          break;
        }
        case 4:
          h.out();
          break;
        case 5:
          if ((r >> 8) % 10 == 0) h.link.disconnect(h.now);
          if ((r >> 8) % 10 == 1) h.link.connect(h.now);
          break;
      }
      EXPECT_LE(size_t((h.link.vs() - h.link.va()) & 7), 4u);
      EXPECT_LE(h.link.bytesWaiting(), IndependentLinkConfig{}.maxQueued);
      if (!h.link.connected() && h.link.state() != State::AwaitingConnection) {
        EXPECT_EQ(h.link.bytesWaiting(), 0u);
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kvx::sim
