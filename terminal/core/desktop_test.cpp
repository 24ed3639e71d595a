/*
 * Checks the desktop's connection windows, monitor, timers and message boxes against fakes in
 * place of a real engine. Every test begins on a desktop that SetUp has started: records go in
 * through t.advise and t.notice, what the desktop sends comes out in t.engine.records(), and
 * window state, pane text and box texts are compared after each step. Tests that need another
 * start condition build a second FakeTerminal on the same settings file. The box list is shared
 * between these terminals and, like the pokes, grows until cleared, so it is emptied before a box
 * is checked by its index.
 */
#include "terminal/core/desktop.h"

#include <gtest/gtest.h>

#include "tests/support/desktop_fixture.h"

namespace kvx::term {
namespace {

using test::paneText;

// A start that fails here is a fatal assertion, so gtest skips the test body instead of running it
// on a half-started desktop.
struct DesktopFixture : test::DesktopOnFakes {
  void SetUp() override { ASSERT_TRUE(start("[PACKET]\nMYCALL=QQ1AB\nMONITOR=46\n")); }
  // Hands back what connect returned: the window, or null when the request was refused.
  ConnectionSession* connectTo(const std::string& call, int port = 0, const std::string& via = "") {
    return d().connect({call, port, via, ""});
  }
};

TEST_F(DesktopFixture, SetUpStartsTheTimersAndCleanUpKillsThem) {
  EXPECT_EQ(t.states.front(), kStateIdle);
  EXPECT_EQ(t.timers.running.at(kStepTimer).ms, 200);
  EXPECT_EQ(t.timers.running.at(kBeaconTimer).ms, 60000);
  ASSERT_NE(d().monitor(), nullptr);
  EXPECT_EQ(d().monitor()->pane().lineLimit(), 200);
  EXPECT_EQ(d().monitor()->pane().ownCall(), "QQ1AB");
  d().cleanUp();
  EXPECT_TRUE(t.timers.running.empty());
  EXPECT_FALSE(t.engine.exists(test::FakeEngine::A));

  test::FakeTerminal noTimers(dir.file(kSettingsFileName));
  // Just the beacon timer is refused, so one missing timer of the two is enough to fail the whole
  // start.
  noTimers.timers.refuse.insert(kBeaconTimer);
  EXPECT_FALSE(noTimers.start());
  EXPECT_EQ(boxes.boxes().back().text, "No Available Timers!\nApplication Terminates !");
}

TEST_F(DesktopFixture, TheConnectProcedureAndItsRefusals) {
  ConnectionSession* s = connectTo("QQ9SIM", 1, "QQ5DI,QQ6DI");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->title(), "1st Channel");
  EXPECT_EQ(s->state(), WindowState::Trying);
  // connected() is true from the attempt on, not from the engine's answer; state() tells the two
  // apart.
  EXPECT_TRUE(s->connected());
  EXPECT_EQ(s->caption(), "Try Connect QQ9SIM");
  EXPECT_EQ(s->gadgetText(), "TRY");
  EXPECT_EQ(s->pane().lineLimit(), 100);
  ASSERT_EQ(t.engine.records().size(), 1u);
  // Two calls in the via text make a 'V' command whose list begins with the byte 2; without a via
  // it would be a lone 'C'.
  EXPECT_EQ(t.engine.records()[0].data().substr(0, 2), "V\x02");

  // The rows run while QQ9SIM still has its window on port 1. Asking for it on port 0 is refused
  // as well, so the duplicate test does not depend on the port. Port 2 is one past the engine's
  // two ports, 0 and 1.
  struct Row {
    std::string call, via;
    int port;
    const char* box;
  } rows[] = {
      {"", "", 0, "Invalid Call !"},
      {" QQ2", "", 0, "Invalid Call !"},
      {"QQ9SIM", "", 0, "Already Connected !"},
      {"QQ2CD", "", 2, "No Server Connection! Run First Packet Engine!"},  // beyond the ports
      {"QQ2CD", "TOOLONGDIGI", 0, "Invalid Via List !"},
  };
  // A refusal must show exactly one box and send nothing; boxes and pokes are emptied first so
  // that each row sees its own alone.
  for (const Row& r : rows) {
    boxes.clear();
    t.engine.clearPokes();
    EXPECT_EQ(connectTo(r.call, r.port, r.via), nullptr) << r.call;
    ASSERT_EQ(boxes.count(), 1u) << r.call;
    EXPECT_EQ(boxes.boxes()[0].text, r.box);
    EXPECT_TRUE(t.engine.records().empty()) << r.call;
  }
  // A via text that starts with a blank counts as none.
  ConnectionSession* plain = connectTo("QQ2CD", 0, " QQ5DI");
  // viaCalls by itself would skip the blank and keep QQ5DI as a digipeater, so the leading blank
  // has to be noticed before the text gets there.
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(t.engine.records().back().data(), "C");
  EXPECT_EQ(d().windowCount(), 2u);  // the refused via left its window free and it was reused
}

// The entry after the last radio port stands for a TCP connection: with two ports that is index 2.
// The call field then carries the host and the via field the TCP port, both handed on as text.
TEST_F(DesktopFixture, TheSocketEntryComesAfterThePorts) {
  std::vector<std::string> opened;
  // The state is tested inside the callback because the window has to be Trying before the socket
  // is opened, not after.
  d().openTcp = [&](ConnectionSession& s, const std::string& host, const std::string& port) {
    opened.push_back(host + ":" + port);
    EXPECT_EQ(s.state(), WindowState::Trying);
  };
  ASSERT_NE(d().connect({"HOST.EXAMPLE", 2, "8023", ""}), nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"HOST.EXAMPLE:8023"});
  EXPECT_TRUE(t.engine.records().empty());  // nothing to the engine

  // With the engine down the link keeps a single "No Server Connection !" line, which takes index
  // 0, so the TCP entry moves to index 1. The start still succeeds, as failed engine steps show
  // boxes without stopping it; those boxes are cleared before connect is tried.
  test::FakeTerminal idle(dir.file(kSettingsFileName));
  idle.engine.up = false;
  ASSERT_TRUE(idle.start());
  idle.desktop->openTcp = d().openTcp;
  boxes.clear();
  EXPECT_EQ(idle.desktop->connect({"QQ9SIM", 0, "", ""}), nullptr);
  EXPECT_EQ(boxes.boxes().at(0).text, "No Server Connection! Run First Packet Engine!");
  EXPECT_NE(idle.desktop->connect({"HOST.EXAMPLE", 1, "", ""}), nullptr);
  // An empty TCP port text reaches the callback as it is, with no default filled in.
  EXPECT_EQ(opened.back(), "HOST.EXAMPLE:");
}

TEST_F(DesktopFixture, NoticesAndDataReachTheirWindows) {
  ConnectionSession* s = connectTo("QQ9SIM");
  ASSERT_NE(s, nullptr);
  // Data for a window still trying (its connected flag is set) reaches it.
  t.advise(test::dataRecord(0, "QQ9SIM", "early\r"));
  EXPECT_NE(paneText(s->pane()).find("early"), std::string::npos);
  // The notice completes the attempt: the same window goes from Trying to Connected and its
  // caption shrinks to the bare callsign.
  t.notice(0, "*** CONNECTED With Station QQ9SIM\r");
  EXPECT_EQ(s->state(), WindowState::Connected);
  EXPECT_EQ(s->caption(), "QQ9SIM");
  EXPECT_NE(paneText(s->pane()).find("*** Connected To QQ9SIM <"), std::string::npos);
  t.advise(test::dataRecord(0, "QQ8XX", "not for us\r"));  // no window: dropped
  EXPECT_EQ(paneText(s->pane()).find("not for us"), std::string::npos);

  // Two stations connect in while one window is free: the first takes
  // it, the second gets a new window.
  t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");
  EXPECT_EQ(s->state(), WindowState::Idle);
  EXPECT_NE(paneText(s->pane()).find("*** Disconnected Fm QQ9SIM <"), std::string::npos);
  t.notice(0, "*** CONNECTED To Station QQ2CD\r");
  t.notice(1, "*** CONNECTED To Station QQ3EF\r");
  ASSERT_EQ(d().windowCount(), 2u);
  // Compared by address: the first station must get the very window QQ9SIM left. t.created
  // confirms it below, standing at 2 after three conversations.
  EXPECT_EQ(&d().window(0), s);
  EXPECT_EQ(s->remoteCall(), "QQ2CD");
  EXPECT_EQ(d().window(1).title(), "2nd Channel");
  EXPECT_EQ(d().window(1).remoteCall(), "QQ3EF");
  EXPECT_EQ(d().window(1).port(), 1);
  // The last SCROLLBUFFER read: the connect procedure's, default 100.
  EXPECT_EQ(d().window(1).pane().lineLimit(), 100);
  EXPECT_EQ(t.created.size(), 2u);

  t.notice(1, "*** DISCONNECTED RETRYOUT With QQ3EF\r");
  EXPECT_NE(paneText(d().window(1).pane()).find("*** Retry Count Exceeded <"), std::string::npos);
  t.notice(0, "*** CONNECTED\r");                        // no callsign: ignored
  t.notice(0, "*** DISCONNECTED With Station QQ7ZZ\r");  // no such window
  EXPECT_EQ(d().windowCount(), 2u);

  // The gadget turns red for data that arrives in a window not active.
  t.active = &d().window(1);
  t.advise(test::dataRecord(0, "QQ2CD", "x"));
  EXPECT_EQ(t.views[0].colour, kRed);
  EXPECT_EQ(t.views[0].gadget, "QQ2CD");
  // Data for the active window sets the colour to 0, which also ends the red left by the record
  // before.
  t.active = &d().window(0);
  t.advise(test::dataRecord(0, "QQ2CD", "y"));
  EXPECT_EQ(t.views[0].colour, 0u);
}

TEST_F(DesktopFixture, HeardMonitorAndUnknownRecords) {
  std::vector<std::string> heard;
  // With no heardSink set the record has nowhere to go and must do no harm.
  t.advise(test::heardRecord(0, "QQ2CD", 1700000000, 1700000100));  // no heard list open
  d().heardSink = [&](const std::string& l) { heard.push_back(l); };
  // A blank callsign makes no line, so the size of 1 below counts the QQ2CD record alone.
  t.advise(test::heardRecord(1, " ", 0, 0));  // an empty entry
  t.advise(test::heardRecord(1, "QQ2CD", 1700000000, 1700000100));
  ASSERT_EQ(heard.size(), 1u);
  // Port index 1 is shown as Port2. The first 16 characters are "Port2>" (6), four blanks, the
  // call (5) and one blank; two times of 24 characters with two blanks between them bring the line
  // to 66.
  EXPECT_EQ(heard[0].substr(0, 16), "Port2>    QQ2CD ");
  EXPECT_EQ(heard[0].size(), 16u + 24 + 2 + 24);
  EXPECT_EQ(heard[0].substr(16 + 24, 2), "  ");

  // An unknown kind leaves an error text in the monitor and must not stop the records after it.
  t.advise(test::engineRecord(0, 'Q', "what"));
  t.advise(test::engineRecord(0, 'S', " 1:Fm QQ9SIM To QQ1AB <RR1>\r"));
  EXPECT_NE(paneText(d().monitor()->pane()).find("ERROR RECEIVED"), std::string::npos);
  EXPECT_NE(paneText(d().monitor()->pane()).find("<RR1>"), std::string::npos);
}

TEST_F(DesktopFixture, WindowsUpToNinetyNineAndTheRulesOfClosing) {
  struct Row {
    size_t before;
    bool created;
  } rows[] = {{0, true}, {97, true}, {98, true}, {99, false}};
  // Each row fills a fresh desktop. With 98 windows open the 99th is still made; with 99 the next
  // request returns null.
  for (const Row& r : rows) {
    test::FakeTerminal f(dir.file(kSettingsFileName));
    ASSERT_TRUE(f.start());
    for (size_t i = 0; i < r.before; ++i) ASSERT_NE(f.desktop->createWindow(100), nullptr);
    EXPECT_EQ(f.desktop->createWindow(100) != nullptr, r.created) << r.before;
  }
  // A full desktop: a station that connects in is let go again.
  for (int i = 0; i < 99; ++i)
    t.notice(0, "*** CONNECTED To Station QQ" + std::to_string(i) + "X\r");
  // No window came free in the loop, so every notice opened one: QQ0X sits in window 0 and QQ98X
  // in window 98.
  ASSERT_EQ(d().windowCount(), 99u);
  EXPECT_EQ(d().window(98).title(), "99th Channel");
  // Cleared so that the single record left is the 'D' for QQ5LATE, which ends a link that has no
  // window to live in.
  t.engine.clearPokes();
  t.notice(0, "*** CONNECTED To Station QQ5LATE\r");
  ASSERT_EQ(t.engine.records().size(), 1u);
  EXPECT_EQ(t.engine.records()[0].other(), "QQ5LATE");
  EXPECT_EQ(t.engine.records()[0].data(), "D");
  EXPECT_NE(paneText(d().monitor()->pane()).find("QQ5LATE refused"), std::string::npos);
  boxes.clear();
  EXPECT_EQ(connectTo("QQ5NEW"), nullptr);
  EXPECT_EQ(boxes.boxes()[0].text, "All 99 Channels Are In Use !");

  // Closing: a connected window stays; an idle one asks; a closed one
  // leaves a gap the numbering does not fill.
  ConnectionSession& second = d().window(1);
  // This window is linked to QQ1X, so closing is refused outright; after the disconnect notice the
  // operator's answer decides.
  boxes.clear();
  EXPECT_FALSE(d().closeWindow(second, false));
  EXPECT_EQ(boxes.boxes()[0].text, "You must Disconnect first!");
  t.notice(0, "*** DISCONNECTED From Station QQ1X\r");
  boxes.answerNext(IDNO);
  EXPECT_FALSE(d().closeWindow(second, false));
  boxes.answerNext(IDYES);
  EXPECT_TRUE(d().closeWindow(second, false));
  // Indexes close up while titles stay: window 1 is now the one that was made third.
  EXPECT_EQ(d().windowCount(), 98u);
  EXPECT_EQ(d().window(1).title(), "3rd Channel");
  // Window 0 still holds QQ0X, yet with true it closes while connected. Index 0 then passes to the
  // 3rd channel with QQ2X, which the next notice frees.
  EXPECT_TRUE(d().closeWindow(d().window(0), true));  // closing the program: no question
  t.notice(0, "*** DISCONNECTED From Station QQ2X\r");
  t.notice(0, "*** CONNECTED To Station QQ5NEXT\r");
  EXPECT_EQ(d().window(0).remoteCall(), "QQ5NEXT");  // the free window is taken first
}

TEST_F(DesktopFixture, TheEngineGoingAwayEndsTheConversations) {
  ConnectionSession* s = connectTo("QQ9SIM");
  t.notice(0, "*** CONNECTED With Station QQ9SIM\r");
  ASSERT_TRUE(s->connected());
  t.engine.disconnect(test::FakeEngine::A);
  // The link is told by hand. One ended conversation is enough for the window to go idle, without
  // any disconnect notice from the engine.
  d().link().conversationEnded(test::FakeEngine::A);
  EXPECT_FALSE(s->connected());
  EXPECT_EQ(s->state(), WindowState::Idle);
  EXPECT_EQ(t.states.back(), kStateNoServer);
  boxes.clear();
  EXPECT_EQ(connectTo("QQ9SIM"), nullptr);
  EXPECT_EQ(boxes.boxes()[0].text, "No Server Connection! Run First Packet Engine!");
  // The window is idle by now, so closing asks its question instead of insisting on a disconnect
  // first.
  boxes.answerNext(IDYES);
  EXPECT_TRUE(d().closeWindow(*s, false));
}

TEST_F(DesktopFixture, ATakenCallsignMakesNoLinks) {
  test::FakeTerminal taken(dir.file(kSettingsFileName));
  // A refused callsign does not fail the start; it shows up when a connect is tried.
  taken.engine.refuseCall = true;
  ASSERT_TRUE(taken.start());
  // The opening has already shown this same text, so clearing makes sure the box checked is the
  // one from connect.
  boxes.clear();
  taken.engine.clearPokes();
  EXPECT_EQ(taken.desktop->connect({"QQ9SIM", 0, "", ""}), nullptr);
  EXPECT_EQ(boxes.boxes()[0].text,
            "Can't Register MyCall.\nTry Running First Packet Engine (KVXPE.EXE).");
  EXPECT_TRUE(taken.engine.records().empty());
  // The failed registration step set this state text, and no later step of the opening puts it
  // back.
  EXPECT_EQ(taken.states.back(), kStateNoPorts);
}

}  // namespace
}  // namespace kvx::term
