// YAPP and the remote server in a connection window on a fake desktop:
// the window's states around a transfer, what goes out as connected data,
// flow control through the engine's outstanding count, the report, and the
// remote server's commands reaching the window.
#include "terminal/core/yapp_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "terminal/core/connection_session.h"
#include "terminal/core/desktop.h"
#include "terminal/core/remote/access_list.h"
#include "terminal/core/remote_handler.h"
#include "terminal/core/yapp/memory_files.h"
#include "tests/support/desktop_fixture.h"

namespace kvx::term {
namespace {

using test::paneText;

struct TransferFixture : test::DesktopOnFakes {
  yapp::MemoryFiles files;
  ConnectionSession* s = nullptr;
  int yappStarts = 0;

  void SetUp() override {
    ASSERT_TRUE(start("[PACKET]\nMYCALL=QQ1AB\nPACLEN=100\n"));
    t.desktop->dataPlugins.yappReceiver = [this](ConnectionSession& w) {
      return std::make_unique<YappHandler>(w, t.clock, files, "/dl");
    };
    t.desktop->dataPlugins.remoteServer = [this](ConnectionSession& w) {
      return std::make_unique<RemoteHandler>(w, t.sounds, t.files, dir.path(),
                                             [this](ConnectionSession& x, const std::string& p) {
                                               ++yappStarts;
                                               return send(x, p);
                                             });
    };
    s = t.desktop->createWindow(100);
    ASSERT_NE(s, nullptr);
    s->event(WindowEvent::ConnectedIn, "", "QQ3ABC-7", 1);
    t.engine.clearPokes();
  }
  bool send(ConnectionSession& w, const std::string& path) {
    auto h = std::make_unique<YappHandler>(w, t.clock, files, "/dl");
    if (!h->startSend(path, remoteSendOptions(w.blockSize(), false))) return false;
    w.startTransfer(std::move(h));
    return true;
  }
  void data(const std::string& d) { s->event(WindowEvent::Data, d, s->remoteCall(), s->port()); }
  // One second of the desktop's 200 ms steps.
  void second() {
    ++t.clock.t;
    for (int i = 0; i < 5; ++i) s->step();
  }
  // Connected data sent since the last call, one entry per record.
  std::vector<std::string> sent() {
    std::vector<std::string> v;
    for (const test::Poked& p : t.engine.records())
      if (p.kind() == 'D') v.push_back(p.data());
    t.engine.clearPokes();
    return v;
  }
  int statusQueries() {
    int n = 0;
    for (const test::Poked& p : t.engine.records())
      if (p.kind() == 'S' && p.data() == "S") ++n;
    return n;
  }
};

TEST_F(TransferFixture, AStationSendsAFile) {
  data("\x05\x01");
  EXPECT_EQ(s->state(), WindowState::YappTransfer);
  EXPECT_EQ(sent(), std::vector<std::string>{"\x06\x01"});
  const std::string hd = std::string(
      "\x01\x19"
      "NOTES.TXT\0"
      "5\0"
      "4E215C33\0"
      "20\0",
      27);
  data(hd);
  EXPECT_EQ(sent(), std::vector<std::string>{"\x06\x06"});
  data(std::string("\x02\x05"
                   "hello",
                   7) +
       char('h' + 'e' + 'l' + 'l' + 'o'));
  data(std::string("\x03\x01\x00", 3));
  EXPECT_EQ(sent(), std::vector<std::string>{"\x06\x03"});
  EXPECT_EQ(files.data("/dl/NOTES.TXT"), "hello");
  data("\x04\x01");
  EXPECT_EQ(sent(), std::vector<std::string>{"\x06\x04"});
  // The transfer has ended: what the station sends before the window's
  // next step is conversation again.
  data("thanks\r");
  second();
  EXPECT_EQ(s->state(), WindowState::Connected);
  // Nothing of the transfer reached the pane; the report follows it.
  const std::string pane = paneText(s->pane());
  EXPECT_EQ(pane.find("\x05"), std::string::npos);
  EXPECT_NE(pane.find("Yapp Report"), std::string::npos);
  EXPECT_NE(pane.find("Filename         :NOTES.TXT"), std::string::npos);
  EXPECT_NE(pane.find("Bytes Transfered :5 Bytes of 5 Bytes"), std::string::npos);
  EXPECT_NE(pane.find("thanks"), std::string::npos);
}

TEST_F(TransferFixture, SendingWaitsForTheLinkAndADisconnectionReportsAtOnce) {
  files.put("/src/BIG.BIN", std::string(100 * 100, 'b'));
  ASSERT_TRUE(send(*s, "/src/BIG.BIN"));
  EXPECT_EQ(sent(), std::vector<std::string>{"\x05\x01"});
  data("\x06\x01");
  second();
  ASSERT_EQ(sent().size(), 1u);  // the header
  data("\x06\x06");
  // The engine says eleven blocks are still queued: sending waits, asking
  // again every step.
  t.advise(test::engineRecord(1, 'M', std::string(11, 'n')));
  t.engine.clearPokes();
  second();
  EXPECT_EQ(statusQueries(), 5);
  EXPECT_TRUE(sent().empty());
  t.advise(test::engineRecord(1, 'M', std::string(3, 'n')));
  s->step();
  const auto blocks = sent();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].size(), 2u + 100 + 1);
  // The station goes: the report is written at once and the window idles.
  s->event(WindowEvent::Disconnected, "", "QQ3ABC-7", 1);
  EXPECT_EQ(s->state(), WindowState::Idle);
  EXPECT_EQ(s->transfer(), nullptr);
  EXPECT_NE(paneText(s->pane()).find("Bytes Transfered :300 Bytes of 10000 Bytes"),
            std::string::npos);
}

// The remote server in the window: a listed station, its commands, and
// what they start.
struct RemoteFixture : TransferFixture {
  void SetUp() override {
    TransferFixture::SetUp();
    mkdir(dir.file("USERS").c_str(), 0755);
    mkdir(dir.file("YAPP").c_str(), 0755);
    const remote::RemoteRecord r = remote::makeRecord("QQ3ABC", "Hello Bob");
    dir.write("USERS/USERS.RMT", std::string(reinterpret_cast<const char*>(&r), sizeof r));
    dir.write("YAPP/MANUAL.TXT", "line one\r\nline two\r\n");
    // The window opens what the server names by its real path: the
    // terminal's files for TYPE, the transfer's for YGET.
    char* real = realpath(dir.file("YAPP/MANUAL.TXT").c_str(), nullptr);
    manual = real;
    free(real);
    t.files.put(manual, "line one\r\nline two\r\n");
    files.put(manual, "line one\r\nline two\r\n");
  }
  std::string manual;
};

TEST_F(RemoteFixture, ListedStationUsesTheServer) {
  data("\\remote\r");
  ASSERT_NE(s->remoteServer(), nullptr);
  auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "Hello Bob\rYAPP [KVXWIN-95.16]>\r");
  data("DIR\r");
  out = sent();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].substr(0, 23), "MANUAL.TXT          20 ");

  // TYPE: the window sends the file as text, CR LF turned into CR.
  data("TYPE manual.txt\r");
  EXPECT_EQ(s->state(), WindowState::SendingText);
  second();
  std::string text;
  for (const auto& b : sent()) text += b;
  EXPECT_EQ(text, "line one\rline two\r");
  EXPECT_EQ(s->state(), WindowState::Connected);

  // YGET: a YAPP send with PACLEN blocks begins.
  data("YGET MANUAL.TXT\r");
  EXPECT_EQ(yappStarts, 1);
  EXPECT_EQ(s->state(), WindowState::YappTransfer);
  EXPECT_EQ(sent(), std::vector<std::string>{"\x05\x01"});

  // RING sounds the call and the bell once, though the window rang too.
  s->event(WindowEvent::Disconnected, "", "QQ3ABC-7", 1);
  s->event(WindowEvent::ConnectedIn, "", "QQ3ABC", 1);
  data("\\REMOTE\r");
  t.sounds.played.clear();
  data("RING\r");
  EXPECT_EQ(std::count(t.sounds.played.begin(), t.sounds.played.end(), "SYSOP.WAV"), 1);
  data("  ring\r");
  EXPECT_EQ(std::count(t.sounds.played.begin(), t.sounds.played.end(), "SYSOP.WAV"), 2);

  // BYE: the link is asked to end, the server leaves the data path.
  t.engine.clearPokes();
  data("BYE\r");
  bool disc = false;
  for (const test::Poked& p : t.engine.records()) disc |= p.kind() == 'S' && p.data() == "D";
  EXPECT_TRUE(disc);
  s->step();
  EXPECT_EQ(s->remoteServer(), nullptr);
}

TEST_F(RemoteFixture, AnUnlistedStationIsRefused) {
  s->event(WindowEvent::Disconnected, "", "QQ3ABC-7", 1);
  s->event(WindowEvent::ConnectedIn, "", "QQ9XYZ", 1);
  t.engine.clearPokes();
  data("\\REMOTE\r");
  EXPECT_EQ(sent(), std::vector<std::string>{
                        "KVXWIN 95.16 Remote Server\r[KVXWIN-95.16]> ACCESS DENIED\r"});
  s->step();
  EXPECT_EQ(s->remoteServer(), nullptr);
  data("DIR\r");
  EXPECT_TRUE(sent().empty());
}

TEST(RemoteText, LocalNamesInTheStationsCharacterSet) {
  // ASCII stays; UTF-8 goes through the ANSI set to OEM; other bytes are
  // taken as ANSI.
  EXPECT_EQ(localToOem("README.TXT"), "README.TXT");
  EXPECT_EQ(localToOem("caf\xc3\xa9"), "caf\x82");            // e acute is 0x82 in code page 437
  EXPECT_EQ(localToOem("caf\xe9"), "caf\x82");                // already ANSI
  EXPECT_EQ(localToOem("\xe2\x82\xac"), localToOem("\x80"));  // the euro sign
}

}  // namespace
}  // namespace kvx::term
