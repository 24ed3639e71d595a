/*
 * Plays the engine and the clock against a Chat, then checks what it asked for. The Rig fixture
 * records sent lines, notes, asks and disconnects through the four actions, and its t moves only
 * in advance(), so runs are repeatable and the times can be worked out by hand. The tests feed in
 * notices, counts and monitor lines between steps of that clock. Two further tests cover the
 * notice and escape parsers with tables of input and expected result.
 */
#include "tools/kvxdde/chat.h"

#include <gtest/gtest.h>

#include <functional>

namespace kvx::kvxdde {
namespace {

// A conversation of QQ1AB with QQ9SIM on port 1 (0 in the records), the
// engine played by the test. t is the test's clock in milliseconds.
struct Rig {
  std::vector<std::string> sent, notes;
  int asks = 0, disconnects = 0;
  int64_t t = 0;
  Chat::Config config() {
    Chat::Config c;
    c.own = "QQ1AB";
    c.station = "QQ9SIM";
    c.port = 0;
    c.quietMs = 1000;
    c.window = 4;
    return c;
  }
  // The actions reach the Rig's members through this, so a Rig must stay where it was built: a
  // copy's chat would write into the original.
  Chat::Actions actions() {
    return {[this](const std::string& l) { sent.push_back(l); }, [this] { ++asks; },
            [this] { ++disconnects; }, [this](const std::string& n) { notes.push_back(n); }};
  }
  Chat chat{config(), actions()};

  void advance(int ms) {
    // Steps of 50 ms keep ticks closer together than the 200 ms between asks. A time that is no
    // multiple of 50 rounds up, so 120 moves t by 150.
    for (int i = 0; i < ms; i += 50) {
      t += 50;
      chat.tick(t);
    }
  }
  void connected() { chat.onNotice(0, "*** CONNECTED With Station QQ9SIM\r", t); }
  // The engine answers the ask with the count of payloads still on the link.
  void answer(unsigned count) { chat.onCount(0, "QQ9SIM", count, t); }
};
struct ChatTest : ::testing::Test, Rig {};

TEST_F(ChatTest, LinesReadBeforeTheLinkIsUpGoOutOnceItIsInOrder) {
  for (const char* l : {"one", "two", "three"}) chat.onLine(l, t);
  chat.onInputEnd(t);
  advance(500);
  EXPECT_TRUE(sent.empty());
  // Notices for another station, another port, or of another kind do
  // nothing.
  chat.onNotice(0, "*** CONNECTED With Station QQ9SIX\r", t);
  chat.onNotice(1, "*** CONNECTED With Station QQ9SIM\r", t);
  chat.onNotice(0, "*** CONNECTED With Station QQ9SIM-1\r", t);
  chat.onNotice(0, "*** DISCONNECTED From Station QQ9SIX\r", t);
  advance(500);
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(chat.done());
  connected();
  // All three fit in the window of 4, so the notice alone sends them, with no tick in between.
  EXPECT_EQ(sent, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(ChatTest, TheEndOfInputWaitsForEveryAcknowledgementThenForQuiet) {
  connected();
  chat.onLine("one", t);
  chat.onLine("two", t);
  chat.onInputEnd(t);
  advance(200);
  // onInputEnd() ticks, so the first ask goes out at t = 0 and not at the first step of advance().
  ASSERT_EQ(asks, 1);
  // Nothing acknowledged yet, however often it is asked.
  for (int i = 0; i < 10; ++i) {
    // The last ask was at least 200 ms ago, so each answer triggers the next ask from inside
    // onCount(): 1 + 10 = 11 asks.
    answer(2);
    advance(250);
  }
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(asks, 11);
  // A count for another station is not ours.
  chat.onCount(0, "QQ9SIX", 0, t);
  // The ask made at t = 2450 stays open until 5450. This ends at 4700, so the zero that follows
  // still answers it.
  advance(2000);
  EXPECT_EQ(disconnects, 0);
  answer(0);
  // The answer keeps coming: the quiet time starts again with each block.
  for (int i = 0; i < 4; ++i) {
    advance(600);
    chat.onData(0, "QQ9SIM", t);
  }
  EXPECT_EQ(disconnects, 0);
  // Data of another link does not hold it open.
  chat.onData(0, "QQ9SIX", t);
  // The last data came at t = 7100, so 8050 is still too early and 8100 is the first tick to reach
  // 1000 ms.
  advance(950);
  EXPECT_EQ(disconnects, 0);
  advance(100);
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(chat.done());
  chat.onNotice(0, "*** DISCONNECTED From Station QQ9SIM\r", t);
  EXPECT_TRUE(chat.done());
  EXPECT_EQ(chat.exitStatus(), 0) << chat.why();
}

TEST_F(ChatTest, AtMostAWindowOfLinesIsWithTheEngine) {
  connected();
  int read = 0;
  while (chat.wantsInput()) chat.onLine("line " + std::to_string(read++), t);
  EXPECT_EQ(read, 4);
  EXPECT_EQ(sent.size(), 4u);
  advance(200);
  answer(3);  // one acknowledged
  EXPECT_TRUE(chat.wantsInput());
  chat.onLine("line 4", t);
  EXPECT_FALSE(chat.wantsInput());
  EXPECT_EQ(sent.size(), 5u);
  // An ask that is never answered (the answer was lost) is asked again.
  advance(200);
  const int before = asks;
  // The open ask dates from t = 250 and expires at 3250; this runs to 3600.
  advance(3200);
  EXPECT_GT(asks, before);
}

TEST_F(ChatTest, HowItEnds) {
  const struct {
    const char* name;
    std::function<void(Rig&)> run;
    int exit;
    const char* why;
  } cases[] = {
      {"the station answers and ends the link after everything was acknowledged",
       [](Rig& c) {
         c.connected();
         c.chat.onLine("bye", c.t);
         c.advance(200);
         c.answer(0);
         c.chat.onNotice(0, "*** DISCONNECTED From Station QQ9SIM\r", c.t);
         // The input may end after the link did. Without this call the status would be 1, since
         // the input would count as not fully read.
         c.chat.onInputEnd(c.t);
       },
       0, ""},
      {"the station ends the link with lines unacknowledged",
       [](Rig& c) {
         c.connected();
         c.chat.onLine("one", c.t);
         c.chat.onLine("two", c.t);
         c.chat.onInputEnd(c.t);
         c.chat.onNotice(0, "*** DISCONNECTED From Station QQ9SIM\r", c.t);
       },
       1, "the station ended the link; 2 of 2 lines were not acknowledged"},
      {"the station ends the link before the input was all read",
       [](Rig& c) {
         c.connected();
         c.chat.onNotice(0, "*** DISCONNECTED From Station QQ9SIM\r", c.t);
       },
       1, "the link ended before the whole input was read"},
      {"the station never answers",
       [](Rig& c) {
         for (int i = 0; i < 3; ++i) c.chat.onMonitorLine(0, " 1:Fm QQ1AB To QQ9SIM <SABM P>");
         c.chat.onNotice(0, "*** DISCONNECTED RETRYOUT With QQ9SIM\r", c.t);
       },
       1, "QQ9SIM did not answer (3 connect requests)"},
      {"the link fails on the way",
       [](Rig& c) {
         c.connected();
         c.chat.onNotice(0, "*** DISCONNECTED RETRYOUT With QQ9SIM\r", c.t);
       },
       1,
       "the link failed: QQ9SIM stopped answering; the link ended before the whole input was read"},
      {"the engine cannot make the link",
       [](Rig& c) { c.chat.onNotice(0, "*** DISCONNECTED With Station QQ1AB\r", c.t); }, 1,
       "the engine could not open a connection to QQ9SIM"},
      {"a hang-up drops what was not yet sent",
       [](Rig& c) {
         c.chat.onLine("never sent", c.t);
         c.chat.hangUp(c.t);
         // Refused names our own callsign. After a hang-up it means there was no link to end, so
         // it adds no reason of its own.
         c.chat.onNotice(0, "*** DISCONNECTED With Station QQ1AB\r", c.t);
       },
       1, "no connection was made"},
      {"the disconnect is never answered",
       [](Rig& c) {
         c.connected();
         // With no line outstanding this goes straight to Quiet, so the disconnect is asked for at
         // t = 1000 and given up at 91000.
         c.chat.onInputEnd(c.t);
         c.advance(1100);
         c.advance(91000);
       },
       1, "the engine did not say that the link ended"},
  };
  for (const auto& c : cases) {
    Rig fresh;
    c.run(fresh);
    EXPECT_TRUE(fresh.chat.done()) << c.name;
    EXPECT_EQ(fresh.chat.exitStatus(), c.exit) << c.name;
    EXPECT_EQ(fresh.chat.why(), c.why) << c.name;
  }
}

TEST_F(ChatTest, RepeatedConnectRequestsAreToldAsRetries) {
  const char* lines[] = {
      " 1:Fm QQ1AB To QQ9SIM <SABM P>[12:00:00]",
      " 1:Fm QQ1AB To QQ9SIX <SABM P>[12:00:01]",    // another station
      " 1:Fm QQ1AB-1 To QQ9SIM <SABM P>[12:00:01]",  // another callsign
      " 1:Fm QQ9SIM To QQ1AB <SABM P>[12:00:01]",    // the other way
      " 1:Fm QQ1AB To QQ9SIM <UI pid=F0 Len=2>[12:00:02]",
      " 1:Fm QQ1AB To QQ9SIM Via QQ2X <SABM P>[12:00:03]",
  };
  // Only the first and the last line count. That makes two requests, and the first is no retry, so
  // there is one note.
  for (const char* l : lines) chat.onMonitorLine(0, l);
  chat.onMonitorLine(1, lines[0]);  // another port
  EXPECT_EQ(notes, std::vector<std::string>{"no answer from QQ9SIM yet; trying again (attempt 2)"});
  connected();
  chat.onMonitorLine(0, lines[0]);  // a link reset later is not a retry of the connect
  EXPECT_EQ(notes.size(), 1u);
}

// A missing CR still yields the callsign, and a text of no known form leaves the call empty.
TEST(KvxddeNotices, EveryNoticeFormNamesItsStation) {
  const struct {
    const char* text;
    Notice::Kind kind;
    const char* call;
  } cases[] = {
      {"*** CONNECTED To Station QQ2BB\r", Notice::Kind::ConnectedIn, "QQ2BB"},
      {"*** CONNECTED With Station QQ2BB-3\r", Notice::Kind::ConnectedOut, "QQ2BB-3"},
      {"*** DISCONNECTED From Station QQ2BB\r", Notice::Kind::Disconnected, "QQ2BB"},
      {"*** DISCONNECTED RETRYOUT With QQ2BB\r", Notice::Kind::RetryOut, "QQ2BB"},
      {"*** DISCONNECTED With Station QQ1AB\r", Notice::Kind::Refused, "QQ1AB"},
      {"*** CONNECTED With Station QQ2BB", Notice::Kind::ConnectedOut, "QQ2BB"},
      {"*** BUSY from QQ2BB\r", Notice::Kind::Other, ""},
      {"", Notice::Kind::Other, ""},
  };
  for (const auto& c : cases) {
    const Notice n = readNotice(c.text);
    EXPECT_EQ(n.kind, c.kind) << c.text;
    EXPECT_EQ(n.call, c.call) << c.text;
  }
}

// Only a whole line of ~. or ~? is an escape, so a blank after it makes it plain text. A doubled
// tilde at the start loses one.
TEST(KvxddeEscapes, TildeLinesOfATerminal) {
  const struct {
    const char* line;
    Escape escape;
    const char* after;
  } cases[] = {
      {"~.", Escape::Disconnect, "~."}, {"~?", Escape::Help, "~?"},
      {"~~.", Escape::None, "~."},      {"~~ hello", Escape::None, "~ hello"},
      {"a ~.", Escape::None, "a ~."},   {"~. ", Escape::None, "~. "},
      {"~", Escape::None, "~"},         {"", Escape::None, ""},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    EXPECT_EQ(readEscape(line), c.escape) << c.line;
    EXPECT_EQ(line, c.after) << c.line;
  }
}

}  // namespace
}  // namespace kvx::kvxdde
