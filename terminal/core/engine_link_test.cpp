/*
 * Drives an EngineLink against a fake engine and scripted message boxes, and judges it by what
 * both recorded: the engine's operations and pokes, the boxes shown, and the events told. The
 * cases follow the life of a link, from the opening through the radio actions to the engine's end
 * and the records it advises. Sending and receiving are tested after open, which supplies the own
 * call and the port list that the later checks rely on.
 */
#include "terminal/core/engine_link.h"

#include <gtest/gtest.h>

#include "common/platform/message_box.h"
#include "tests/support/terminal_fakes.h"

namespace kvx::term {
namespace {

// Members are built in the order declared: the link keeps a reference to engine and its event
// functions write into states, kinds and gone, so these stand before it. The presenter is
// destroyed before boxes, whose address it was given.
struct LinkFixture : testing::Test {
  test::FakeEngine engine;
  std::vector<std::string> states;
  std::vector<char> kinds;
  int gone = 0;
  EngineLink link{
      engine,
      EngineLink::Events{[&](const std::string& s) { states.push_back(s); },
                         [&](const EngineRecord& r) { kinds.push_back(r.kind); }, [&] { ++gone; }}};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
};

TEST_F(LinkFixture, OpensInTheEnginesOrderAndLearnsThePorts) {
  link.open("QQ1ABCDEFGH");
  // Comparing the whole list fixes the order as well as the set of calls: the topic is registered
  // on A before B connects to it, and the callsign is poked before STATUSDATA and HEARD are asked
  // for.
  EXPECT_EQ(engine.ops,
            (std::vector<std::string>{"connect A QQ0KVX HUMAN", "advise A MONDATA", "poke A X",
                                      "connect B KVXTERM DATA", "advise B INFODATA", "poke B call",
                                      "advise B STATUSDATA", "advise B HEARD", "request A PORTS"}));
  ASSERT_EQ(engine.pokes.size(), 2u);
  EXPECT_EQ(engine.pokes[0].bytes.size(), 37u);
  EXPECT_EQ(engine.pokes[0].item, "MONDATA");
  // The callsign of eleven characters is cut to nine and closed with a NUL, ten bytes in all.
  EXPECT_EQ(engine.pokes[1].bytes,
            (std::vector<uint8_t>{'Q', 'Q', '1', 'A', 'B', 'C', 'D', 'E', 'F', 0}));
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(link.linked());
  EXPECT_TRUE(link.callRegistered());
  EXPECT_EQ(link.portCount(), 2);
  EXPECT_EQ(link.portDescriptions(),
            (std::vector<std::string>{"Port1 with KISS On COM1 ", "Port2 with KISS On COM2 "}));

  // Every radio action is a record on conversation A with the own call.
  engine.clearPokes();
  EXPECT_TRUE(link.connect("QQ9SIM", 1, ""));
  EXPECT_TRUE(link.connect("QQ9SIM", 0, "QQ5DI, QQ6DI-1"));
  // The name has 13 characters where a callsign field takes 9. This refusal and the next must
  // leave no record behind, which is why eight calls give six records below.
  EXPECT_FALSE(link.connect("QQ9SIM", 0, "QQ5DIGIPEATER"));      // not a callsign
  EXPECT_FALSE(link.connect("QQ9SIM", 0, "A B C D E F G H I"));  // nine digipeaters
  EXPECT_TRUE(link.disconnect("QQ9SIM", 1));
  EXPECT_TRUE(link.statusQuery("QQ9SIM", 1));
  EXPECT_TRUE(link.heardRequest(0));
  EXPECT_TRUE(link.unproto("hello\r", 1, "CQ"));
  const auto r = engine.records();
  // Must be an ASSERT: the loop further down indexes want by the records received, and a seventh
  // record would read past its six rows.
  ASSERT_EQ(r.size(), 6u);
  for (const test::Poked& p : r) {
    EXPECT_EQ(p.item, "INFODATA");
    EXPECT_EQ(p.own(), "QQ1ABCDEF");
  }
  // The data of 'V' is the letter, a count byte and ten NUL-filled bytes per digipeater: 1 + 1 + 2
  // * 10 = 22. The length is passed because the bare literal would end at its first NUL, after
  // seven characters.
  struct Want {
    char kind;
    int port;
    const char* other;
    std::string data;
  } want[] = {
      {'S', 1, "QQ9SIM", "C"},
      {'S', 0, "QQ9SIM", std::string("V\x02QQ5DI\0\0\0\0\0QQ6DI-1\0\0\0", 22)},
      {'S', 1, "QQ9SIM", "D"},
      {'S', 1, "QQ9SIM", "S"},
      {'S', 0, "QQ1ABCDEF", "H"},
      {'M', 1, "CQ", "hello\r"},
  };
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].kind(), want[i].kind) << i;
    EXPECT_EQ(r[i].port(), want[i].port) << i;
    EXPECT_EQ(r[i].other(), want[i].other) << i;
    EXPECT_EQ(r[i].data(), want[i].data) << i;
  }
}

TEST_F(LinkFixture, FailuresOfTheOpeningAndIdleMode) {
  // One row for each step that can fail. A failed step does not undo the earlier ones: without a
  // port list the link still counts as linked and registered, with 0 ports.
  struct Row {
    const char* what;
    bool up;
    const char* ports;
    bool refuseCall, portsAnswer;
    std::vector<std::string> boxes;
    bool linked, registered;
    int portCount;
  } rows[] = {
      {"no engine",
       false,
       "1;P;",
       false,
       true,
       {"Can't start Monitor Conversation.\nTry Running First Packet Engine (KVXPE.EXE).\n"
        "Program Enters Idle Mode !"},
       false,
       false,
       0},
      {"an engine without radio ports",
       true,
       "0;",
       false,
       true,
       {"Can't start AX25 Conversation.\nTry Running First Packet Engine (KVXPE.EXE)."},
       true,
       false,
       0},
      {"the callsign is taken",
       true,
       "1;P;",
       true,
       true,
       {"Can't Register MyCall.\nTry Running First Packet Engine (KVXPE.EXE)."},
       true,
       false,
       1},
      {"no port list", true, "1;P;", false, false, {"Error 4"}, true, true, 0},
  };
  // A fresh engine and link per row keep the failures apart; the boxes are shared through the
  // fixture's presenter and so are cleared before each opening.
  for (const Row& row : rows) {
    test::FakeEngine e;
    e.up = row.up;
    e.portList = row.ports;
    e.refuseCall = row.refuseCall;
    e.portsAnswer = row.portsAnswer;
    std::vector<std::string> st;
    EngineLink l(e, {[&](const std::string& s) { st.push_back(s); }, nullptr, nullptr});
    boxes.clear();
    l.open("QQ1AB");
    std::vector<std::string> texts;
    for (const auto& b : boxes.boxes()) texts.push_back(b.text);
    EXPECT_EQ(texts, row.boxes) << row.what;
    EXPECT_EQ(l.linked(), row.linked) << row.what;
    EXPECT_EQ(l.callRegistered(), row.registered) << row.what;
    EXPECT_EQ(l.portCount(), row.portCount) << row.what;
    if (row.portCount == 0) {
      EXPECT_EQ(l.portDescriptions(), std::vector<std::string>{kNoServerPort});
    }
    // Exactly one state text is expected, whichever step failed. The row without a port list is
    // left out of this check.
    if (row.portsAnswer) {
      EXPECT_EQ(st, std::vector<std::string>{kStateNoPorts}) << row.what;
    }
  }
  // Idle mode sends nothing.
  test::FakeEngine none;
  // The events are all unset here, and calling an empty std::function throws, so the failing open
  // must also get by without a stateText handler.
  none.up = false;
  EngineLink idle(none, {});
  idle.open("QQ1AB");
  EXPECT_FALSE(idle.sendRecord('M', 0, "CQ", nullptr, 0));
  EXPECT_FALSE(idle.connect("QQ9SIM", 0, ""));
  EXPECT_TRUE(none.pokes.empty());
}

TEST_F(LinkFixture, TheEngineGoingAwayIsToldOnceAndStopsAllSending) {
  link.open("QQ1AB");
  boxes.clear();
  engine.disconnect(test::FakeEngine::A);  // the host clears the handle, then tells the link
  link.conversationEnded(test::FakeEngine::A);
  engine.disconnect(test::FakeEngine::B);
  link.conversationEnded(test::FakeEngine::B);
  // Both conversations ended, yet the box, the state text and engineGone come once.
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Disconnected From Packet Engine.\n Program Enters Idle Mode !");
  EXPECT_EQ(states, std::vector<std::string>{kStateNoServer});
  EXPECT_EQ(gone, 1);
  EXPECT_FALSE(link.linked());
  EXPECT_EQ(link.portCount(), 0);
  engine.clearPokes();
  EXPECT_FALSE(link.unproto("x", 0, "CQ"));
  EXPECT_TRUE(engine.pokes.empty());
}

TEST_F(LinkFixture, RecordsAreReadAndBadOnesIgnored) {
  link.open("QQ1AB");
  const auto mon = test::engineRecord(1, 'U', " 2:Fm QQ9SIM To CQ\r", 3000);
  link.advised(mon.data(), mon.size());
  // An outstanding count of 9 for port 1, low byte first. It ends in outstanding(1) and is not
  // handed to the record event, so kinds holds the 'U' alone.
  const std::vector<uint8_t> count{1, 'M', 9, 0};
  link.advised(count.data(), count.size());
  // Two bytes are too few for a record header. The port byte is 0, so the check of lastRecordPort
  // also shows that a refused record does not replace the port 1 read before.
  const std::vector<uint8_t> bad{0, 'U'};
  link.advised(bad.data(), bad.size());
  link.advised(nullptr, 0);
  EXPECT_EQ(kinds, std::vector<char>{'U'});
  EXPECT_EQ(link.outstanding(1), 9);
  // Port 25 lies beyond the kMaxPorts (20) counters and reads as 0.
  EXPECT_EQ(link.outstanding(25), 0);
  EXPECT_EQ(link.lastRecordPort(), 1);
  link.criticalError();
  EXPECT_EQ(boxes.boxes().back().text, "A critical DDE error has occured.");
}

}  // namespace
}  // namespace kvx::term
