// YAPP between two terminals over TCP: both connect through the connect
// dialog's socket entry to a relay in the test that joins their sockets,
// so the bytes of one window's carrier are the other's. A file goes
// across byte for byte in large-block mode; one terminal's remote server
// serves the other over the socket (\REMOTE, DIR, BYE closing the
// connection); a relay that drops both sockets in the middle of a
// transfer leaves both windows idle with the transfer's report.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <random>

#include "common/platform/message_box.h"
#include "common/ui/widget_test_app.h"
#include "terminal/core/connection_session.h"
#include "terminal/core/remote/access_list.h"
#include "terminal/core/yapp_handler.h"
#include "terminal/ui/terminal_app.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/yapp_windows_test.h"

namespace kvx {
namespace {

using namespace yapptest;

// Joins the first two connections it takes: what one sends, the other
// receives, and when one closes, the other is closed.
struct Relay : test::LoopbackServer {
  size_t carried = 0;  // bytes, both ways
  Relay() {
    received = [this](QTcpSocket* c, const QByteArray& d) {
      carried += size_t(d.size());
      if (QTcpSocket* o = other(c)) o->write(d);
    };
    accepted = [this](QTcpSocket* c) {
      QObject::connect(c, &QTcpSocket::disconnected, [this, c] {
        if (QTcpSocket* o = other(c)) o->disconnectFromHost();
      });
    };
  }
  QTcpSocket* other(QTcpSocket* c) const {
    return peers.size() == 2 ? peers[c == peers[0] ? 1 : 0] : nullptr;
  }
  void drop() {
    for (QTcpSocket* c : peers) c->abort();
  }
};

// A terminal without an engine: only its socket entry connects.
struct Terminal {
  test::TempDir work, runtime;
  std::unique_ptr<TKVXTERMINAL> app;
  Terminal(const std::string& call, const std::string& ini) {
    work.write("KVXTERM.INI", "[PACKET]\nMYCALL=" + call + "\n" + ini);
    app = std::make_unique<TKVXTERMINAL>(
        TKVXTERMINAL::Options{work.path(), false, runtime.path(), ""});
  }
  ~Terminal() {
    if (app) app->frame().close();
  }
  ConnectionSession* connect(int port) {
    return app->desktop().connect({"127.0.0.1", 1, std::to_string(port), ""});
  }
  bool send(ConnectionSession& s, const std::string& name) {
    const bool yappMax = term::yappMaxSetting(app->settingsPath());
    return app->transfers().send(s, work.file(name),
                                 term::operatorSendOptions(s.blockSize(), yappMax), true);
  }
};

// A received file in the YAPP folder, under its name as sent in either
// letter case; empty when there is none.
std::string received(Terminal& t, const std::string& lower, const std::string& upper) {
  for (const std::string& n : {lower, upper})
    if (t.work.exists("YAPP/" + n)) return t.work.read("YAPP/" + n);
  return {};
}

// A's window and B's, connected to each other through relay.
bool connectThrough(Relay& relay, Terminal& a, Terminal& b, ConnectionSession*& wa,
                    ConnectionSession*& wb) {
  wa = a.connect(relay.port);
  if (!wa || !QTest::qWaitFor([&] { return relay.peers.size() == 1; }, 20000)) return false;
  wb = b.connect(relay.port);
  return wb && QTest::qWaitFor(
                   [&] {
                     return wa->state() == WindowState::Connected &&
                            wb->state() == WindowState::Connected && relay.peers.size() == 2;
                   },
                   20000);
}

// Waits until text appears in the window's pane after position from.
bool paneShows(ConnectionSession& s, const std::string& text, size_t from = 0) {
  return QTest::qWaitFor([&] { return paneText(s).find(text, from) != std::string::npos; }, 20000);
}

TEST(YappOverTcp, AFileTheRemoteServerAndADroppedRelayOverTheSocket) {
  widgetTestApp();
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  Relay relay;
  ASSERT_NE(relay.port, 0);
  Terminal a("QQ1TRM", "YAPPMAX=1\nPACLEN=250\n"), b("QQ2TRM", "YAPPMAX=1\nPACLEN=250\n");
  ASSERT_TRUE(a.app->start());
  ASSERT_TRUE(b.app->start());
  boxes.clear();  // the two "no engine" boxes
  ConnectionSession *wa = nullptr, *wb = nullptr;
  ASSERT_TRUE(connectThrough(relay, a, b, wa, wb));

  const std::string data = randomData(30000, 7);
  a.work.write("data.bin", data);
  ASSERT_TRUE(a.send(*wa, "data.bin"));
  EXPECT_EQ(wa->state(), WindowState::YappTransfer);
  // B took the large-block offer.
  const auto receiving = [&]() -> yapp::YappTransfer* {
    auto* h = dynamic_cast<term::YappHandler*>(wb->transfer());
    return h && h->transfer().state() == yapp::kRcvData ? &h->transfer() : nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return receiving() != nullptr; }, 20000)) << paneText(*wb);
  EXPECT_EQ(receiving()->protocol(), yapp::kYappKvx);
  EXPECT_EQ(receiving()->blockSize(), 512);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !inTransfer(wa) && !inTransfer(wb); }, 120000))
      << paneText(*wa) << paneText(*wb);
  const std::string got = received(b, "data.bin", "DATA.BIN");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_NE(paneText(*wb).find("Bytes Transfered :30000 Bytes of 30000 Bytes"), std::string::npos)
      << paneText(*wb);
  EXPECT_EQ(wa->state(), WindowState::Connected);

  // B's remote server over the socket: the station is the host A's
  // connection names. DIR shows the file just received; BYE closes the
  // connection, and both windows go idle.
  const remote::RemoteRecord r = remote::makeRecord("127.0.0.1", "Welcome over TCP");
  b.work.write("USERS/USERS.RMT", std::string(reinterpret_cast<const char*>(&r), sizeof r));
  size_t from = paneText(*wa).size();
  wa->typedLine(u"\\REMOTE");
  ASSERT_TRUE(paneShows(*wa, "YAPP [KVXWIN-95.16]>", from)) << paneText(*wa);
  EXPECT_NE(paneText(*wa).find("Welcome over TCP", from), std::string::npos);
  from = paneText(*wa).size();
  wa->typedLine(u"DIR");
  const std::string name = b.work.exists("YAPP/data.bin") ? "data.bin" : "DATA.BIN";
  ASSERT_TRUE(paneShows(*wa, name + "         30000 ", from)) << paneText(*wa);
  EXPECT_NE(paneText(*wa).find("Directory List Of YAPP", from), std::string::npos);
  wa->typedLine(u"BYE");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return wa->state() == WindowState::Idle && wb->state() == WindowState::Idle; }, 20000))
      << paneText(*wa);
  EXPECT_NE(paneText(*wa).find("*** Disconnected Fm 127.0.0.1 <", from), std::string::npos);

  // The relay drops both sockets in the middle of the next transfer: each
  // window writes its report and goes idle.
  Relay second;
  ASSERT_NE(second.port, 0);
  ASSERT_TRUE(connectThrough(second, a, b, wa, wb));
  // The windows may be the ones used before: only what follows counts.
  const size_t fromA = paneText(*wa).size(), fromB = paneText(*wb).size();
  a.work.write("big.bin", randomData(300000, 9));
  ASSERT_TRUE(a.send(*wa, "big.bin"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return inTransfer(wb) && second.carried > 10000; }, 30000))
      << paneText(*wb);
  second.drop();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return wa->state() == WindowState::Idle && wb->state() == WindowState::Idle; }, 20000));
  for (auto [w, at] : {std::pair{wa, fromA}, std::pair{wb, fromB}}) {
    const std::string p = paneText(*w);
    EXPECT_NE(p.find("Yapp Report", at), std::string::npos) << p;
    EXPECT_NE(p.find(" Bytes of 300000 Bytes", at), std::string::npos) << p;
    EXPECT_NE(p.find("*** Disconnected Fm 127.0.0.1 <", at), std::string::npos) << p;
  }
  // What B had received stays as the point to resume from.
  EXPECT_FALSE(b.work.exists("YAPP/big.bin") || b.work.exists("YAPP/BIG.BIN"));
  EXPECT_TRUE(b.work.exists("YAPP/.big.bin.partial") || b.work.exists("YAPP/.BIG.BIN.partial"));
  EXPECT_EQ(boxes.count(), 0u) << (boxes.count() ? boxes.boxes()[0].text : "");
}

}  // namespace
}  // namespace kvx
