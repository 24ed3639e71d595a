/*
 * Drives one connection window's session through its life on fake engine, files, sounds and clock,
 * checking what it sends, shows and plays. Most steps hand an event straight to the session;
 * connecting out and the file-sending steps go through the desktop. Replies are read back from the
 * records poked into the fake engine, so a test clears these before the part it wants to count.
 * Stub handlers stand in for scripts, transfers and the remote server, to show which received
 * blocks reach them and when they are dropped.
 */
#include "terminal/core/connection_session.h"

#include <gtest/gtest.h>

#include "terminal/core/desktop.h"
#include "terminal/core/time_text.h"
#include "tests/support/desktop_fixture.h"

namespace kvx::term {
namespace {

// Narrows the pane's UTF-16 text so that plain string searches work. Only the a-umlaut keeps a
// letter; other characters from 0x80 up become '?', so "Gräße" is searched for as "Gra?e".
std::string paneText(const PaneText& p) {
  std::string s;
  for (char16_t c : p.text()) s.push_back(c < 0x80 ? char(c) : c == u'\u00E4' ? 'a' : '?');
  return s;
}

// A handler that records what reaches it.
struct Recorder : DataPathHandler {
  // The counter belongs to the test, not to the handler, because the session destroys its handlers
  // when the connection ends and the count must still be readable then. Null means nobody counts.
  explicit Recorder(int* endCount = nullptr) : ends(endCount) {}
  std::string got;
  int steps = 0;
  int* ends;
  bool done = false;
  void received(const uint8_t* p, size_t n) override {
    got.append(reinterpret_cast<const char*>(p), n);
  }
  void step() override { ++steps; }
  void connectionEnded() override {
    if (ends) ++*ends;
  }
  bool finished() const override { return done; }
};

struct SessionFixture : test::DesktopOnFakes {
  ConnectionSession* s = nullptr;
  void SetUp() override {
    // PACLEN is set to 10 so that short texts already span several blocks and the cuts can be
    // checked by eye.
    ASSERT_TRUE(start("[PACKET]\nMYCALL=QQ1AB\nPACLEN=10\n"));
    s = t.desktop->createWindow(100);
    ASSERT_NE(s, nullptr);
    // Drops whatever set-up poked, so that the record counts in the tests start from zero.
    t.engine.clearPokes();
  }
  // Raises the event on the session itself, past the desktop's notice parsing, so the window under
  // test is the one that answers.
  void connectIn(const std::string& call = "QQ3ABC-7") {
    s->event(WindowEvent::ConnectedIn, "", call, 1);
  }
  void data(const std::string& d) { s->event(WindowEvent::Data, d, s->remoteCall(), s->port()); }
  // Joins the data records only, leaving out status queries and the like. Block borders are lost
  // here; a test that cares about them looks at the records themselves.
  std::string sent() {
    std::string all;
    for (const test::Poked& p : t.engine.records())
      if (p.kind() == 'D') all += p.data();
    return all;
  }
};

TEST_F(SessionFixture, ConnectingInPlaysItsSoundsAndSendsTheWelcome) {
  EXPECT_EQ(s->gadgetText(), "Disc");
  EXPECT_EQ(s->blockSize(), 10);
  // The station connects as QQ3ABC-7 but the file is named without the "-7": the personal welcome
  // goes by the bare callsign.
  t.files.put("USERS/QQ3ABC.WLC", "Hello QQ3ABC\r\nhow are you\r\n");
  t.files.put("WL.TXT", "common welcome");
  t.clock.t = 1700000000;  // a Tuesday, 14 November 2023
  connectIn();
  // After conn.wav the callsign is spelled one file per character, so the double Q plays twice,
  // and the "-7" is not spoken.
  EXPECT_EQ(t.sounds.played, (std::vector<std::string>{"conn.wav", "Q.wav", "Q.wav", "3.wav",
                                                       "A.wav", "B.wav", "C.wav"}));
  EXPECT_EQ(s->state(), WindowState::Connected);
  EXPECT_EQ(s->remoteCall(), "QQ3ABC-7");
  EXPECT_EQ(s->caption(), "QQ3ABC-7");
  EXPECT_EQ(s->gadgetText(), "QQ3ABC-7");
  EXPECT_EQ(s->port(), 1);
  const std::string line =
      "*** Connected To QQ3ABC-7 <" + dateText(t.clock.t) + " " + timeText(t.clock.t) + ">";
  EXPECT_NE(paneText(s->pane()).find(line), std::string::npos);
  EXPECT_EQ(dateText(t.clock.t).size(), 11u);  // "Tue,14Nov23"
  EXPECT_EQ(timeText(t.clock.t).size(), 8u);   // "hh:mm PM"
  // Blocks of PACLEN bytes with CR LF turned into CR.
  const auto r = t.engine.records();
  // The file holds 27 bytes, or 25 once each CR LF is a single CR; by either count blocks of 10
  // make three records.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].data(), "Hello QQ3A");
  EXPECT_EQ(r[0].port(), 1);
  EXPECT_EQ(r[0].other(), "QQ3ABC-7");
  EXPECT_EQ(sent(), "Hello QQ3ABC\rhow are you\r");

  // Another station gets the common welcome; without either file nothing.
  s->event(WindowEvent::Disconnected, "", "QQ3ABC-7", 1);
  t.engine.clearPokes();
  connectIn("QQ4XY");
  EXPECT_EQ(sent(), "common welcome");
  s->event(WindowEvent::Disconnected, "", "QQ4XY", 1);
  t.files.files.clear();
  t.engine.clearPokes();
  connectIn("QQ4XY");
  EXPECT_EQ(sent(), "");
  EXPECT_NE(paneText(s->pane()).find("*** Can't read WL.TXT: nothing sent"), std::string::npos);
}

TEST_F(SessionFixture, EndingsAndTheirLines) {
  // Goes through the desktop's connect procedure, so the window is already Trying when the
  // ConnectedOut event reaches it.
  t.desktop->connect({"QQ9.SIM", 0, "", ""});
  ASSERT_EQ(s->state(), WindowState::Trying);
  s->event(WindowEvent::ConnectedOut, "", "QQ9.SIM", 0);
  int ends = 0;
  s->setScript(std::make_unique<Recorder>(&ends));
  s->startTransfer(std::make_unique<Recorder>(&ends));
  t.sounds.played.clear();
  s->event(WindowEvent::RetryOut, "", "QQ9.SIM", 0);
  EXPECT_EQ(t.sounds.played, (std::vector<std::string>{"disc.wav", "Q.wav", "Q.wav", "9.wav",
                                                       "point.wav", "S.wav", "I.wav", "M.wav"}));
  EXPECT_NE(paneText(s->pane()).find("*** Retry Count Exceeded <" + dateText(t.clock.t) + ">"),
            std::string::npos);
  EXPECT_EQ(ends, 2);  // both handlers were told, then dropped
  EXPECT_EQ(s->state(), WindowState::Idle);
  EXPECT_FALSE(s->connected());
  // An idle window's remote callsign is one blank, not an empty string; a check for empty would
  // not recognise it.
  EXPECT_EQ(s->remoteCall(), " ");
  EXPECT_EQ(s->caption(), "1st Channel");
  EXPECT_EQ(s->gadgetText(), "Disc");
  EXPECT_EQ(s->transfer(), nullptr);
  EXPECT_EQ(s->script(), nullptr);
}

TEST_F(SessionFixture, ReceivedDataTakesItsWayAlongTheDataPath) {
  connectIn("QQ4XY");
  t.engine.clearPokes();
  t.files.put("Help.txt", "help text");
  s->setRing(true);
  data("?\r");
  EXPECT_EQ(t.sounds.beeps, 1);
  EXPECT_EQ(sent(), "help text");
  t.sounds.played.clear();
  data("RING the bell\r");
  EXPECT_EQ(t.sounds.played.back(), "SYSOP.WAV");
  // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
  // would be read as part of \xe1.
  data(
      "Gr\x84\xe1"
      "e\r");  // OEM text, converted
  EXPECT_NE(paneText(s->pane()).find("Gra?e"), std::string::npos);

  // The remote server is asked for with "\REMOT" in any case.
  int asked = 0;
  Recorder* server = nullptr;
  // The session owns the handler; the test keeps a bare pointer, which is good only as long as the
  // session holds on to it.
  t.desktop->dataPlugins.remoteServer = [&](ConnectionSession&) {
    ++asked;
    auto r = std::make_unique<Recorder>();
    server = r.get();
    return r;
  };
  data("\\remote\r");
  ASSERT_EQ(asked, 1);
  data("DIR\r");
  EXPECT_EQ(asked, 1);
  // Only "DIR\r" has arrived: the block that asked for the server is not passed on to the new
  // handler, unlike the first YAPP block below.
  EXPECT_EQ(server->got, "DIR\r");

  // A YAPP reception takes every block while it runs, then the window
  // steps back through state 16 to connected.
  Recorder* yapp = nullptr;
  t.desktop->dataPlugins.yappReceiver = [&](ConnectionSession&) {
    auto r = std::make_unique<Recorder>();
    yapp = r.get();
    return r;
  };
  data(std::string("\x05\x01", 2));
  ASSERT_NE(yapp, nullptr);
  EXPECT_EQ(s->state(), WindowState::YappTransfer);
  data(
      "\x02\x03"
      "abc");
  // Seven bytes: the two that opened the reception and the five of the next block.
  EXPECT_EQ(yapp->got, std::string("\x05\x01\x02\x03"
                                   "abc",
                                   7));
  EXPECT_EQ(paneText(s->pane()).find("abc"), std::string::npos);
  s->step();
  EXPECT_EQ(yapp->steps, 1);
  // Leaving a finished transfer takes two steps, one into YappEnding and one back to Connected.
  yapp->done = true;
  s->step();
  EXPECT_EQ(s->state(), WindowState::YappEnding);
  s->step();
  EXPECT_EQ(s->state(), WindowState::Connected);
  EXPECT_EQ(s->transfer(), nullptr);
}

TEST_F(SessionFixture, TypedLinesAndTheLinkRule) {
  boxes.clear();
  s->typedLine(u"nobody there");
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "No AX25Link Exists !");
  EXPECT_EQ(paneText(s->pane()).find("nobody"), std::string::npos);  // not echoed

  connectIn("QQ4XY");
  t.engine.clearPokes();
  s->typedLine(u"Gr\u00E4\u00DFe \u20AC");
  EXPECT_EQ(sent(),
            "Gr\x84\xE1"
            "e ?\r");  // to OEM; the euro has no OEM character
  // The echo ends its line, so the pane's last line is the fresh one and the typed text stands
  // just before it.
  const std::u16string last = s->pane().lineText(s->pane().lineCount() - 2);
  EXPECT_EQ(last, u":>Gr\u00E4\u00DFe ?");
  EXPECT_EQ(s->pane().line(s->pane().lineCount() - 2)[0].colour, PaneColour::Own);
  const std::string longLine(3000, 'x');
  t.engine.clearPokes();
  s->typedLine(std::u16string(longLine.begin(), longLine.end()));
  // Typed text is not cut to PACLEN. The 3000 characters and their CR make 3001 bytes, which
  // Desktop::sendLinkData splits by what one record can hold.
  EXPECT_EQ(t.engine.records().size(), 2u);  // one line, two records
  EXPECT_EQ(sent(), longLine + "\r");
}

TEST_F(SessionFixture, SendingATextFile) {
  struct Refusal {
    WindowState state;
    bool connected;
    const char* box;
  } refusals[] = {{WindowState::Idle, false, "No AX25Link Exists !"},
                  {WindowState::SendingText, true, "Already Sending Ascii File!"},
                  {WindowState::YappTransfer, true, "Already Sending Yapp File!"}};
  for (const Refusal& r : refusals) {
    // The first row needs an unconnected window; the second row connects it, and the third finds
    // it connected already.
    if (r.connected && !s->connected()) connectIn("QQ4XY");
    s->setState(r.state);
    boxes.clear();
    EXPECT_FALSE(s->mayStartTextFileSend()) << r.box;
    EXPECT_EQ(boxes.boxes().at(0).text, r.box);
  }
  s->setState(WindowState::Connected);
  boxes.clear();
  EXPECT_FALSE(s->startTextFileSend("missing.txt"));
  EXPECT_EQ(boxes.boxes().at(0).text, "Error Open File!");

  // 95 bytes in blocks of 10: 7 a step, and not while 7 are queued. A CR
  // LF cut between two blocks goes as CR, then LF.
  std::string file = std::string(9, 'a') + "\r\n" + std::string(84, 'b');
  t.files.put("text.txt", file);
  ASSERT_TRUE(s->startTextFileSend("text.txt"));
  EXPECT_EQ(s->state(), WindowState::SendingText);
  EXPECT_EQ(s->caption(), "QQ4XY [ASCII TX]");
  t.engine.clearPokes();
  // Seven blocks queued is the limit: the step sends no data but still asks for a fresh count,
  // without which the sending could not go on.
  t.advise({1, 'M', 7, 0});
  t.desktop->timer(kStepTimer);
  auto r = t.engine.records();
  ASSERT_EQ(r.size(), 1u);  // only the status query
  EXPECT_EQ(r[0].data(), "S");
  t.advise({1, 'M', 6, 0});
  t.desktop->timer(kStepTimer);
  r = t.engine.records();
  // One query from the held step, one from this step, then seven data blocks; r[2] is therefore
  // the first block of the file.
  ASSERT_EQ(r.size(), 1u + 1 + 7);
  EXPECT_EQ(r[2].data(), "aaaaaaaaa\r");
  EXPECT_EQ(r[3].data(), "\nbbbbbbbbb");
  EXPECT_EQ(s->state(), WindowState::SendingText);
  // 70 of the 95 bytes are out, so this step sends the last 25 as 10, 10 and 5. The queue count is
  // still 6, as no new one was advised.
  t.desktop->timer(kStepTimer);
  EXPECT_EQ(s->state(), WindowState::Connected);
  EXPECT_EQ(s->caption(), "QQ4XY");
  std::string all;
  for (const test::Poked& p : t.engine.records())
    if (p.kind() == 'D') all += p.data();
  EXPECT_EQ(all, std::string(9, 'a') + "\r\n" + std::string(84, 'b'));
}

TEST(ChannelTitles, Suffixes) {
  // The suffix goes by the whole number and not by its last digit, hence "21th".
  struct Row {
    int n;
    const char* title;
  } rows[] = {{1, "1st Channel"},   {2, "2nd Channel"},   {3, "3rd Channel"},  {4, "4th Channel"},
              {11, "11th Channel"}, {21, "21th Channel"}, {99, "99th Channel"}};
  for (const Row& r : rows) EXPECT_EQ(channelTitle(r.n), r.title);
}

}  // namespace
}  // namespace kvx::term
