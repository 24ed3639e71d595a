// YAPP between two terminals over TCP: both connect through the connect
// dialog's socket entry to a relay in the test that joins their sockets,
// so the bytes of one window's carrier are the other's. A file goes
// across byte for byte in large-block mode; a relay that drops both
// sockets in the middle of a transfer leaves both windows idle with the
// transfer's report.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <random>

#include "common/platform/message_box.h"
#include "common/ui/widget_test_app.h"
#include "terminal/core/connection_session.h"
#include "terminal/core/yapp_handler.h"
#include "terminal/ui/terminal_app.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using term::ConnectionSession;
using term::TKVXTERMINAL;
using term::WindowState;

std::string randomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

std::string paneText(ConnectionSession& s) {
  std::string t;
  for (char16_t c : s.pane().text()) t.push_back(c < 0x80 ? char(c) : '?');
  return t;
}

// Joins the first two connections it takes: what one sends, the other
// receives.
struct Relay {
  QTcpServer server;
  int port = 0;
  std::vector<QTcpSocket*> peers;
  size_t carried = 0;  // bytes, both ways
  Relay() {
    for (int i = 0; i < 20 && port == 0; ++i) {
      const int p = test::freeTcpPort();
      if (server.listen(QHostAddress::LocalHost, quint16(p))) port = p;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* c = server.nextPendingConnection()) {
        peers.push_back(c);
        QObject::connect(c, &QTcpSocket::readyRead, [this, c] {
          QTcpSocket* other = peers.size() == 2 ? peers[c == peers[0] ? 1 : 0] : nullptr;
          const QByteArray d = c->readAll();
          carried += size_t(d.size());
          if (other) other->write(d);
        });
      }
    });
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

bool inTransfer(ConnectionSession* s) {
  return s->state() == WindowState::YappTransfer || s->state() == WindowState::YappEnding;
}

TEST(YappOverTcp, AFileGoesAcrossByteForByteAndADroppedRelayEndsBothSides) {
  widgetTestApp();
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  Relay relay;
  ASSERT_NE(relay.port, 0);
  Terminal a("QQ1TRM", "YAPPMAX=1\nPACLEN=250\n"), b("QQ2TRM", "YAPPMAX=1\nPACLEN=250\n");
  ASSERT_TRUE(a.app->start());
  ASSERT_TRUE(b.app->start());
  boxes.clear();  // the two "no engine" boxes
  ConnectionSession* wa = a.connect(relay.port);
  ASSERT_NE(wa, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return relay.peers.size() == 1; }, 20000));
  ConnectionSession* wb = b.connect(relay.port);
  ASSERT_NE(wb, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return wa->state() == WindowState::Connected && wb->state() == WindowState::Connected &&
               relay.peers.size() == 2;
      },
      20000));

  const std::string data = randomData(30000, 7);
  a.work.write("data.bin", data);
  ASSERT_TRUE(a.send(*wa, "data.bin"));
  EXPECT_EQ(wa->state(), WindowState::YappTransfer);
  ASSERT_TRUE(QTest::qWaitFor([&] { return inTransfer(wb); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !inTransfer(wa) && !inTransfer(wb); }, 120000))
      << paneText(*wa) << paneText(*wb);
  const std::string got = received(b, "data.bin", "DATA.BIN");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_NE(paneText(*wb).find("Bytes Transfered :30000 Bytes of 30000 Bytes"), std::string::npos)
      << paneText(*wb);
  EXPECT_EQ(wa->state(), WindowState::Connected);

  // The relay drops both sockets in the middle of the next transfer: each
  // window writes its report and goes idle.
  a.work.write("big.bin", randomData(300000, 9));
  ASSERT_TRUE(a.send(*wa, "big.bin"));
  const size_t before = relay.carried;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return inTransfer(wb) && relay.carried > before + 10000; }, 30000))
      << paneText(*wb);
  relay.drop();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return wa->state() == WindowState::Idle && wb->state() == WindowState::Idle; }, 20000));
  for (ConnectionSession* w : {wa, wb}) {
    const std::string p = paneText(*w);
    const size_t report = p.rfind("Yapp Report");
    ASSERT_NE(report, std::string::npos) << p;
    EXPECT_NE(p.find("*** Disconnected Fm 127.0.0.1 <"), std::string::npos) << p;
  }
  EXPECT_EQ(boxes.count(), 0u) << (boxes.count() ? boxes.boxes()[0].text : "");
}

}  // namespace
}  // namespace kvx
