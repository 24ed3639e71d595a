// YAPP between two terminals, each on its own engine, over kvxsim's
// simulated channel: the terminals' windows run in this test program (on
// the offscreen platform), the engines and the channel as programs. Files
// go both ways in checksum and large-block mode, with and without frame
// loss; a transfer cut by a disconnection resumes; the remote server
// serves a station on the air; and a plain YAPP peer written here from the
// protocol alone (not from the terminal's code) sends and receives.
//
// The channel runs fast, so the transfers' own pace decides: three blocks
// a 200 ms step. The sizes stop at 100 KB; the full matrix up to 1 MB runs
// on the simulated clock in yapp_sim_test.cpp.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <random>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"
#include "terminal/core/connection_session.h"
#include "terminal/core/remote/access_list.h"
#include "terminal/core/yapp/yapp_packets.h"
#include "terminal/core/yapp_handler.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/terminal_app.h"
#include "tests/sim_engines.h"
#include "tests/yapp_windows_test.h"

namespace kvx {
namespace {

using namespace yapptest;

// FNV-1a, to compare files without printing them.
uint64_t hashOf(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::vector<std::string> channelArgs(int loss) {
  return {"--bitrate", "200000", "--dcd-delay", "1", "--loss", std::to_string(loss), "--seed", "5"};
}

// One terminal on its engine.
class Terminal {
 public:
  Terminal(const std::string& call, simtest::Engine& engine, const std::string& ini = "")
      : call_(call) {
    work_.write("KVXTERM.INI", "[PACKET]\nMYCALL=" + call + "\n" + ini);
    app_ = std::make_unique<TKVXTERMINAL>(
        TKVXTERMINAL::Options{work_.path(), false, engine.serviceDir(), ""});
    ok_ = app_->start();
  }
  ~Terminal() {
    if (app_) app_->frame().close();
  }
  bool ok() const { return ok_ && app_->desktop().link().callRegistered(); }
  TKVXTERMINAL& app() { return *app_; }
  const test::TempDir& work() const { return work_; }
  const std::string& call() const { return call_; }
  std::string file(const std::string& name) const { return work_.read(name); }

  // The window of the conversation with remote, or null.
  ConnectionSession* window(const std::string& remote) {
    for (size_t i = 0; i < app_->desktop().windowCount(); ++i) {
      ConnectionSession& s = app_->desktop().window(i);
      if (s.connected() && s.remoteCall() == remote) return &s;
    }
    return nullptr;
  }
  bool send(ConnectionSession& s, const std::string& path) {
    const bool yappMax = term::yappMaxSetting(app_->settingsPath());
    return app_->transfers().send(s, path, term::operatorSendOptions(s.blockSize(), yappMax), true);
  }

 private:
  std::string call_;
  test::TempDir work_;
  std::unique_ptr<TKVXTERMINAL> app_;
  bool ok_ = false;
};

bool waitFor(int ms, const std::function<bool()>& pred) {
  return QTest::qWaitFor(pred, ms);
}

// Two terminals on two engines on one channel, connected: A called B.
struct Pair {
  simtest::SimChannel sim;
  simtest::Engine ea, eb;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  Terminal a, b;
  ConnectionSession *wa = nullptr, *wb = nullptr;

  Pair(int loss, const std::string& iniA, const std::string& iniB)
      : sim(2, channelArgs(loss)),
        ea(sim.tncs().size() > 0 ? sim.tncs()[0] : "", "QQ8TCA"),
        eb(sim.tncs().size() > 1 ? sim.tncs()[1] : "", "QQ8TCB"),
        a("QQ1TRM", ea, iniA),
        b("QQ2TRM", eb, iniB) {}

  bool connect() {
    wa = a.app().desktop().connect({"QQ2TRM", 0, "", ""});
    if (!wa) return false;
    if (!waitFor(30000,
                 [&] { return wa->state() == WindowState::Connected && b.window("QQ1TRM"); }))
      return false;
    wb = b.window("QQ1TRM");
    return true;
  }
  // Sends name from one terminal's work directory to the other's YAPP and
  // waits until both windows are back in conversation.
  bool transfer(Terminal& from, ConnectionSession* w, const std::string& name, int ms) {
    if (!from.send(*w, from.work().file(name))) return false;
    return waitFor(ms, [&] { return !inTransfer(wa) && !inTransfer(wb); });
  }
};

void expectReport(ConnectionSession& s, const std::string& name, size_t size) {
  const std::string pane = paneText(s);
  EXPECT_NE(pane.find("Filename         :" + name), std::string::npos) << pane;
  EXPECT_NE(pane.find("Bytes Transfered :" + std::to_string(size) + " Bytes of " +
                      std::to_string(size) + " Bytes"),
            std::string::npos)
      << pane;
}

TEST(YappTerminals, FilesGoBothWaysInChecksumAndLargeBlockMode) {
  widgetTestApp();
  // A offers ordinary checksum mode, B large blocks.
  Pair p(0, "", "YAPPMAX=1\n");
  ASSERT_TRUE(p.a.ok() && p.b.ok()) << p.sim.proc().err();
  ASSERT_TRUE(p.connect());
  // Each way an empty file and one just past a whole block; then many
  // blocks each way, 100 KB in large blocks. (Every size of the matrix
  // runs both ways in both modes on the simulated clock, in
  // yapp_sim_test.cpp.)
  struct Case {
    size_t size;
    bool aToB;
  };
  const Case cases[] = {{0, true},    {0, false},    {257, true},
                        {257, false}, {10000, true}, {100000, false}};
  int n = 0;
  for (const auto& [size, aToB] : cases) {
    {
      SCOPED_TRACE(testing::Message() << size << (aToB ? " A to B" : " B to A"));
      Terminal& from = aToB ? p.a : p.b;
      Terminal& to = aToB ? p.b : p.a;
      ConnectionSession* w = aToB ? p.wa : p.wb;
      const std::string name = "F" + std::to_string(n++) + ".BIN";
      const std::string data = randomData(size, uint32_t(n));
      from.work().write(name, data);
      ASSERT_TRUE(p.transfer(from, w, name, 90000));
      const std::string got = to.file("YAPP/" + name);
      EXPECT_EQ(got.size(), size);
      EXPECT_EQ(hashOf(got), hashOf(data));
      EXPECT_FALSE(to.work().exists("YAPP/." + name + ".partial"));
      expectReport(*(aToB ? p.wb : p.wa), name, size);
    }
  }
  EXPECT_EQ(p.boxes.count(), 0u);
  saveScreenshot(&p.b.app().frame(), "yapp_terminal_after_transfers");
}

TEST(YappTerminals, TenPercentFrameLoss) {
  widgetTestApp();
  Pair p(10, "", "");
  ASSERT_TRUE(p.a.ok() && p.b.ok());
  ASSERT_TRUE(p.connect());
  const std::string data = randomData(10000, 77);
  p.a.work().write("LOSSY.BIN", data);
  ASSERT_TRUE(p.transfer(p.a, p.wa, "LOSSY.BIN", 120000));
  EXPECT_EQ(hashOf(p.b.file("YAPP/LOSSY.BIN")), hashOf(data));
  expectReport(*p.wb, "LOSSY.BIN", data.size());
  EXPECT_GT(p.sim.count("QQ1TRM"), 0);
}

TEST(YappTerminals, ATransferCutByADisconnectionResumesWithTheRest) {
  widgetTestApp();
  Pair p(0, "", "");
  ASSERT_TRUE(p.a.ok() && p.b.ok());
  ASSERT_TRUE(p.connect());
  const std::string data = randomData(20000, 3);
  p.a.work().write("CUT.BIN", data);
  ASSERT_TRUE(p.a.send(*p.wa, p.a.work().file("CUT.BIN")));
  ASSERT_TRUE(waitFor(60000, [&] { return p.b.file("YAPP/.CUT.BIN.partial").size() > 8000; }));
  // The operator disconnects mid-way: both windows report at once and B
  // keeps what it has as the resume point.
  p.wa->disconnectCommand();
  ASSERT_TRUE(waitFor(30000, [&] { return !p.b.window("QQ1TRM") && !p.wa->connected(); }));
  EXPECT_NE(paneText(*p.wa).find("Yapp Report"), std::string::npos);
  const size_t kept = p.b.file("YAPP/.CUT.BIN.partial").size();
  ASSERT_GT(kept, 8000u);
  EXPECT_FALSE(p.b.work().exists("YAPP/CUT.BIN"));

  ASSERT_TRUE(p.connect());
  ASSERT_TRUE(p.a.send(*p.wa, p.a.work().file("CUT.BIN")));
  int64_t offset = -1;
  ASSERT_TRUE(waitFor(60000, [&] {
    if (auto* h = dynamic_cast<term::YappHandler*>(p.wb->transfer()))
      if (h->transfer().state() == yapp::kRcvData) offset = h->transfer().resumeOffset();
    return !inTransfer(p.wa) && !inTransfer(p.wb) && offset >= 0;
  }));
  EXPECT_EQ(offset, int64_t(kept) - 256);
  EXPECT_EQ(hashOf(p.b.file("YAPP/CUT.BIN")), hashOf(data));
  EXPECT_FALSE(p.b.work().exists("YAPP/.CUT.BIN.partial"));
}

TEST(YappTerminals, TheRemoteServerServesAStationOnTheAir) {
  widgetTestApp();
  Pair p(0, "", "");
  ASSERT_TRUE(p.a.ok() && p.b.ok());
  // B lets A in, and has a file for it.
  const remote::RemoteRecord r = remote::makeRecord("qq1trm", "Welcome, A");
  p.b.work().write("USERS/USERS.RMT", std::string(reinterpret_cast<const char*>(&r), sizeof r));
  const std::string manual = randomData(5000, 9);
  p.b.work().write("YAPP/MANUAL.BIN", manual);
  ASSERT_TRUE(p.connect());

  // A's operator types the commands in the send pane.
  p.wa->typedLine(u"\\REMOTE");
  ASSERT_TRUE(waitFor(20000, [&] {
    return paneText(*p.wa).find("YAPP [KVXWIN-95.16]>") != std::string::npos;
  })) << paneText(*p.wa);
  EXPECT_NE(paneText(*p.wa).find("Welcome, A"), std::string::npos);
  p.wa->typedLine(u"dir *.bin");
  ASSERT_TRUE(
      waitFor(20000, [&] { return paneText(*p.wa).find("MANUAL.BIN") != std::string::npos; }));
  p.wa->typedLine(u"YGET manual.bin");
  ASSERT_TRUE(
      waitFor(30000, [&] { return p.a.work().exists("YAPP/MANUAL.BIN") && !inTransfer(p.wa); }));
  EXPECT_EQ(hashOf(p.a.file("YAPP/MANUAL.BIN")), hashOf(manual));
  p.wa->typedLine(u"CD ..\\..");
  p.wa->typedLine(u"YGET ..\\USERS\\USERS.RMT");
  ASSERT_TRUE(waitFor(
      20000, [&] { return paneText(*p.wa).find("Invalid Filename!!") != std::string::npos; }));
  EXPECT_FALSE(p.a.work().exists("YAPP/USERS.RMT"));
  saveScreenshot(&p.a.app().frame(), "yapp_terminal_remote_session");
  p.wa->typedLine(u"BYE");
  ASSERT_TRUE(waitFor(30000, [&] { return !p.wa->connected(); }));
}

// A plain YAPP station written from the protocol alone: no checksum, an
// undated header, EF as its two bytes. It speaks over its engine's TCP
// interface.
class PlainPeer {
 public:
  PlainPeer(simtest::Engine& e, std::string remote) : e_(e), remote_(std::move(remote)) {}

  void send(const std::string& data) { e_.client().send(0, 'D', e_.call(), remote_, data); }
  // Reads what the engine has for the peer until pred holds, with the
  // terminal's own events going on meanwhile.
  bool until(int ms, const std::function<bool()>& pred) {
    return QTest::qWaitFor(
        [&] {
          e_.pump(5);
          return pred();
        },
        ms);
  }
  // Waits for the next bytes from the other station that begin with want.
  bool expect(const std::string& want, int ms = 20000) {
    const bool ok = until(ms, [&] { return in().size() >= want.size(); });
    if (!ok || in().compare(0, want.size(), want) != 0) {
      failure = "wanted " + testing::PrintToString(want) + ", have " +
                testing::PrintToString(in().substr(0, 40));
      return false;
    }
    in().erase(0, want.size());
    return true;
  }

  // Sends a file as plain YAPP.
  bool sendFile(const std::string& name, const std::string& data) {
    send("\x05\x01");
    if (!expect("\x06\x01")) return false;
    const std::string counted = name + '\0' + std::to_string(data.size()) + '\0';
    send(std::string("\x01") + char(counted.size()) + counted);
    if (!expect("\x06\x02")) return false;  // RF: plain
    for (size_t i = 0; i < data.size(); i += 200) {
      const std::string part = data.substr(i, 200);
      send(std::string("\x02") + char(part.size()) + part);
    }
    send("\x03\x01");
    if (!expect("\x06\x03")) return false;
    send("\x04\x01");
    return expect("\x06\x04");
  }

  // Receives one file as plain YAPP (answering the header with RF).
  bool receiveFile(std::string& name, std::string& data) {
    if (!expect("\x05\x01", 30000)) return false;
    send("\x06\x01");
    if (!until(20000, [&] { return in().size() >= 2 && in().size() >= 2u + uint8_t(in()[1]); }))
      return false;
    if (in()[0] != '\x01') return false;
    const size_t len = uint8_t(in()[1]);
    name = std::string(in().c_str() + 2);
    in().erase(0, 2 + len);
    send("\x06\x02");
    // DT packets until EF; the terminal's EF carries a NUL after it.
    for (;;) {
      if (!until(30000, [&] { return in().size() >= 2; })) return false;
      if (in()[0] == '\x03' && in()[1] == '\x01') break;
      if (in()[0] != '\x02') return false;
      const size_t n = uint8_t(in()[1]) ? uint8_t(in()[1]) : 256;
      if (!until(30000, [&] { return in().size() >= 2 + n; })) return false;
      data += in().substr(2, n);
      in().erase(0, 2 + n);
    }
    in().erase(0, 2);
    until(1000, [&] { return !in().empty(); });
    if (!in().empty() && in()[0] == '\0') in().erase(0, 1);
    send("\x06\x03");
    if (!expect("\x04\x01")) return false;
    send("\x06\x04");
    return true;
  }

 private:
  std::string& in() { return e_.data[remote_]; }

 public:
  std::string failure;  // what the last failed wait saw

 private:
  simtest::Engine& e_;
  std::string remote_;
};

TEST(YappTerminals, PlainYappWithAPeerOfAnotherMake) {
  widgetTestApp();
  simtest::SimChannel sim(2, channelArgs(0));
  ASSERT_EQ(sim.tncs().size(), 2u);
  simtest::Engine ea(sim.tncs()[0], "QQ8TCA"), eb(sim.tncs()[1], "QQ5PLN");
  ASSERT_TRUE(ea.up() && eb.up());
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  Terminal a("QQ1TRM", ea);
  ASSERT_TRUE(a.ok());
  eb.client().send(0, 'C', "QQ5PLN", "QQ1TRM");
  ASSERT_TRUE(waitFor(30000,
                      [&] {
                        eb.pump(5);
                        return a.window("QQ5PLN") != nullptr && !eb.notices.empty();
                      }))
      << (a.window("QQ5PLN") != nullptr) << " notices " << eb.notices.size() << " data "
      << eb.data.size() << " " << sim.proc().out().substr(0, 2000);
  ASSERT_EQ(eb.notices[0], "*** CONNECTED With Station QQ1TRM\r");
  ConnectionSession* w = a.window("QQ5PLN");
  PlainPeer peer(eb, "QQ1TRM");
  eb.data.clear();

  // The peer sends: the terminal answers RF and stores the file.
  const std::string data = randomData(3000, 21);
  ASSERT_TRUE(peer.sendFile("PLAIN.DAT", data)) << peer.failure << paneText(*w);
  ASSERT_TRUE(waitFor(10000, [&] { return w->state() == WindowState::Connected; }));
  EXPECT_EQ(hashOf(a.file("YAPP/PLAIN.DAT")), hashOf(data));
  expectReport(*w, "PLAIN.DAT", data.size());

  // The terminal sends; the peer answers RF, so no checksum goes out.
  const std::string back = randomData(1500, 22);
  a.work().write("BACK.DAT", back);
  ASSERT_TRUE(a.send(*w, a.work().file("BACK.DAT")));
  std::string name, got;
  ASSERT_TRUE(peer.receiveFile(name, got)) << peer.failure;
  EXPECT_EQ(name, "BACK.DAT");
  EXPECT_EQ(hashOf(got), hashOf(back));
  ASSERT_TRUE(waitFor(10000, [&] { return w->state() == WindowState::Connected; }));
  expectReport(*w, "BACK.DAT", back.size());
}

TEST(YappTerminals, SendYappCommandWithItsFileDialogAndProgressDialog) {
  widgetTestApp();
  Pair p(0, "", "");
  ASSERT_TRUE(p.a.ok() && p.b.ok());
  ASSERT_TRUE(p.connect());
  const std::string data = randomData(12000, 5);
  p.a.work().write("PICKED.ZIP", data);
  p.a.app().frame().resize(1200, 700);
  // The operator picks the file in the "YAPP" dialog.
  bool picked = false;
  QTimer::singleShot(200, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "YAPP");
    EXPECT_EQ(d->nameFilters().size(), 4);
    // Typed as the operator would, and Enter.
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    if (name) {
      name->setText(QString::fromStdString(p.a.work().file("PICKED.ZIP")));
      QTest::keyClick(name, Qt::Key_Return);
    }
    picked = !d->isVisible();
    if (d->isVisible()) d->reject();  // never leave the test waiting on it
  });
  auto* t = p.a.app().frame().desktopWindow()->activeTerminal();
  ASSERT_NE(t, nullptr);
  QAction* sendYapp = p.a.app().frame().action(term::cmd::SendYapp);
  p.a.app().frame().updateCommands();
  ASSERT_TRUE(sendYapp->isEnabled());
  sendYapp->trigger();
  ASSERT_TRUE(picked);
  EXPECT_EQ(p.wa->state(), WindowState::YappTransfer);
  // While it runs: the progress dialog is up, the window answers.
  ASSERT_TRUE(waitFor(20000, [&] {
    auto* h = dynamic_cast<term::YappHandler*>(p.wa->transfer());
    return h && h->transfer().bytesDone() > 5000;
  }));
  QWidget* dialog = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "YAPPDIALOG" && w->isVisible()) dialog = w;
  ASSERT_NE(dialog, nullptr);
  saveScreenshot(dialog, "yapp_terminal_progress_dialog");
  saveScreenshot(&p.a.app().frame(), "yapp_terminal_sending");
  // A second Send Yapp is refused while this one runs.
  sendYapp->trigger();
  ASSERT_GE(p.boxes.count(), 1u);
  EXPECT_EQ(p.boxes.boxes().back().text, "Already Sending Yapp File!");
  ASSERT_TRUE(waitFor(60000, [&] { return !inTransfer(p.wa) && !inTransfer(p.wb); }));
  EXPECT_EQ(hashOf(p.b.file("YAPP/PICKED.ZIP")), hashOf(data));
  // The dialogs are gone with their transfers.
  QApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->objectName() == "YAPPDIALOG" && w->isVisible());
}

}  // namespace
}  // namespace kvx
