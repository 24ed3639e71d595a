// TCP connections of the connection windows against servers in the test:
// an echo server, one that greets and closes, one that resets, one that
// floods, one that never answers, and a station that logs a script in
// with a five-number password challenge.
#include "terminal/host/tcp_connections.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

#include "common/platform/message_box.h"
#include "terminal/core/desktop.h"
#include "terminal/core/script/script_runner.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace kvx::term {
namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "tcp_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return a ? *a : *QCoreApplication::instance();
}

// Runs the event loop until pred holds or ms pass.
bool spin(const std::function<bool()>& pred, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    // Waits for events (at most 10 ms) instead of spinning.
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

std::string paneText(const PaneText& p) {
  std::string s;
  for (char16_t c : p.text()) s.push_back(c < 0x80 ? char(c) : '?');
  return s;
}

// A server on 127.0.0.1 whose connections do what the test says.
struct LocalServer : test::LoopbackServer {
  std::string got;  // everything the terminal sent
  std::function<void(QTcpSocket*)> data;
  LocalServer() {
    received = [this](QTcpSocket* c, const QByteArray& b) {
      got.append(b.constData(), size_t(b.size()));
      if (data) data(c);
    };
  }
  std::string portText() const { return std::to_string(port); }
};

struct TcpFixture : testing::Test {
  test::TempDir dir;
  test::FakeTerminal t{dir.file(kSettingsFileName)};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  std::unique_ptr<TcpConnections> tcp;
  ConnectionSession* s = nullptr;

  void SetUp() override {
    app();
    dir.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\nPACLEN=64\n");
    ASSERT_TRUE(t.start());
    useTimeout(TcpConnections::kDefaultTimeoutMs);
    t.desktop->dataPlugins.script = [this](ConnectionSession& w, const std::string& file) {
      return ScriptRunner::open(w, t.clock, t.files, file, ScriptRunner::Start::Now);
    };
  }
  void TearDown() override {
    tcp.reset();
    t.desktop.reset();
  }
  void useTimeout(int ms) {
    tcp = std::make_unique<TcpConnections>(ms);
    t.desktop->openTcp = [this](ConnectionSession& w, const std::string& h, const std::string& p) {
      tcp->open(w, h, p);
    };
  }
  // The connect dialog's last entry: after the engine's two radio ports.
  ConnectionSession* open(const std::string& host, const std::string& port,
                          const std::string& script = "") {
    s = t.desktop->connect({host, 2, port, script});
    return s;
  }
  std::string pane() { return paneText(s->pane()); }
  bool shows(const std::string& what) { return pane().find(what) != std::string::npos; }
};

TEST(TcpPort, TheViaFieldGivesThePortAnd23WhenEmpty) {
  const std::pair<const char*, int> cases[] = {
      {"", 23}, {" 80", 23},  {"8000", 8000}, {"65535", 65535}, {"80 ", 80},
      {"0", 0}, {"65536", 0}, {"80x", 0},     {"-1", 0},        {"99999999999999999999", 0},
  };
  for (auto [via, port] : cases) EXPECT_EQ(tcpPort(via), port) << via;
}

TEST_F(TcpFixture, AnEchoServerCarriesTypedLinesBothWaysUntilTheOperatorDisconnects) {
  LocalServer echo;
  ASSERT_NE(echo.port, 0);
  echo.data = [](QTcpSocket* c) { c->write(QByteArray::fromStdString("echo ")); };
  // A name is looked up (as the dialog gives it, in upper case).
  ASSERT_NE(open("LOCALHOST", echo.portText()), nullptr);
  EXPECT_EQ(s->state(), WindowState::Trying);
  EXPECT_EQ(s->caption(), "Try Connect LOCALHOST");
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Connected; })) << pane();
  EXPECT_TRUE(shows("*** Connected To LOCALHOST <")) << pane();
  EXPECT_EQ(t.sounds.played.front(), "conn.wav");
  s->typedLine(u"hello there");
  ASSERT_TRUE(spin([&] { return echo.got == "hello there\r"; })) << echo.got;
  ASSERT_TRUE(spin([&] { return shows("echo "); })) << pane();
  EXPECT_TRUE(shows(":>hello there"));
  // Nothing went to the engine: the socket stands in for the link.
  EXPECT_TRUE(t.engine.records().empty());

  // The operator's disconnect: the window hears it from the event loop,
  // the server sees the socket close.
  s->disconnectCommand();
  EXPECT_EQ(s->state(), WindowState::Connected);
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Idle; }));
  EXPECT_TRUE(shows("*** Disconnected Fm LOCALHOST <"));
  ASSERT_TRUE(spin([&] { return echo.peers[0]->state() == QAbstractSocket::UnconnectedState; }));
  ASSERT_TRUE(spin([&] { return tcp->count() == 0; }));
  EXPECT_FALSE(s->connected());
  EXPECT_FALSE(s->carrier().replacesLink());
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TcpFixture, AServerThatGreetsAndClosesLeavesTheGreetingAndAnIdleWindow) {
  LocalServer greeter;
  greeter.accepted = [](QTcpSocket* c) {
    c->write("Welcome, and goodbye.\r\n");
    c->disconnectFromHost();
  };
  ASSERT_NE(open("127.0.0.1", greeter.portText()), nullptr);
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Idle; })) << pane();
  const std::string p = pane();
  EXPECT_TRUE(shows("*** Connected To 127.0.0.1 <")) << p;
  const size_t greeting = p.find("Welcome, and goodbye.");
  ASSERT_NE(greeting, std::string::npos) << p;
  EXPECT_GT(p.find("*** Disconnected Fm 127.0.0.1 <"), greeting) << p;
  EXPECT_TRUE(boxes.boxes().empty());
  // The window takes the next connection.
  LocalServer echo;
  ASSERT_EQ(open("127.0.0.1", echo.portText()), s);
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Connected; }));
}

TEST_F(TcpFixture, FailuresWhileConnectingAreSaidAndEndAsRetryOut) {
  // A listener with a queue of one, filled: further connections get no
  // answer at all.
  const int full = test::freeTcpPort();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(full));
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  QTcpSocket filler;
  filler.connectToHost(QHostAddress::LocalHost, quint16(full));
  ASSERT_TRUE(spin([&] { return filler.state() == QAbstractSocket::ConnectedState; }));
  struct Case {
    std::string host, port;
    int timeoutMs;
    std::string said;
  };
  const Case cases[] = {
      {"NO-SUCH-HOST.INVALID", "23", TcpConnections::kDefaultTimeoutMs,
       "*** No such host: NO-SUCH-HOST.INVALID"},
      {"127.0.0.1", std::to_string(test::freeTcpPort()), TcpConnections::kDefaultTimeoutMs,
       "*** 127.0.0.1 refused the connection on port "},
      {"127.0.0.1", std::to_string(full), 1500,
       "*** No answer from 127.0.0.1 on port " + std::to_string(full) + " within 1 s"},
      {"127.0.0.1", "70000", TcpConnections::kDefaultTimeoutMs,
       "*** \"70000\" is no TCP port (1 to 65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    useTimeout(c.timeoutMs);
    ASSERT_NE(open(c.host, c.port), nullptr);
    ASSERT_TRUE(spin([&] { return s->state() == WindowState::Idle; }, 30000)) << pane();
    EXPECT_TRUE(shows(c.said)) << pane();
    EXPECT_GT(pane().rfind("*** Retry Count Exceeded <"), pane().rfind(c.said));
    EXPECT_FALSE(s->connected());
    EXPECT_EQ(s->gadgetText(), "Disc");
    ASSERT_TRUE(spin([&] { return tcp->count() == 0; }));
  }
  EXPECT_TRUE(boxes.boxes().empty());
  ::close(listener);
}

TEST_F(TcpFixture, AConnectionResetInTheMiddleEndsTheConversation) {
  LocalServer resetter;
  resetter.data = [](QTcpSocket* c) {
    // A close with a reset instead of the orderly end.
    linger l{1, 0};
    ::setsockopt(int(c->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    c->abort();
  };
  ASSERT_NE(open("127.0.0.1", resetter.portText()), nullptr);
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Connected; }));
  s->typedLine(u"anyone?");
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Idle; })) << pane();
  EXPECT_TRUE(shows("*** Disconnected Fm 127.0.0.1 <"));
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TcpFixture, APeerSendingBinaryWithoutEndKeepsThePaneBoundedAndTheWindowAnswering) {
  LocalServer flood;
  size_t written = 0;
  auto more = [&](QTcpSocket* c) {
    // Every byte value, control characters and NULs included.
    QByteArray chunk(64 * 1024, '\0');
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 7);
    while (c->bytesToWrite() < 256 * 1024) {
      c->write(chunk);
      written += size_t(chunk.size());
    }
  };
  flood.accepted = [&](QTcpSocket* c) {
    QObject::connect(c, &QTcpSocket::bytesWritten, c, [&more, c] { more(c); });
    more(c);
  };
  // Counts what the window's data path hands on, after the pane.
  struct Counter : DataPathHandler {
    size_t bytes = 0, blocks = 0, largest = 0;
    void received(const uint8_t*, size_t n) override {
      bytes += n;
      ++blocks;
      largest = std::max(largest, n);
    }
  };
  ASSERT_NE(open("127.0.0.1", flood.portText()), nullptr);
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Connected; }));
  auto counter = std::make_unique<Counter>();
  Counter* seen = counter.get();
  s->setScript(std::move(counter));
  ASSERT_TRUE(spin([&] { return seen->bytes > 4u * 1024 * 1024; }, 60000)) << seen->bytes;
  EXPECT_EQ(seen->largest, 999u);
  EXPECT_LE(s->pane().lineCount(), size_t(s->pane().lineLimit()) + 1);
  // The operator is still heard: a line goes out and the disconnect ends
  // the flood.
  s->typedLine(u"enough");
  ASSERT_TRUE(spin([&] { return flood.got == "enough\r"; }));
  s->disconnectCommand();
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Idle; }));
  ASSERT_TRUE(spin([&] { return tcp->count() == 0; }));
  EXPECT_TRUE(boxes.boxes().empty());
}

// A station that logs a caller in: a welcome, the callsign asked for, a
// challenge of five places in the password "KVXPASSWD", and a goodbye on
// BYE after which it disconnects when the script says so.
TEST_F(TcpFixture, AScriptLogsInToAStationWithAPasswordChallengeAndDisconnectsOnItsText) {
  LocalServer station;
  std::string answer;
  station.accepted = [](QTcpSocket* c) { c->write("QQ0NOD Welcome, call?\r"); };
  station.data = [&](QTcpSocket* c) {
    if (station.got == "QQ1AB\r") c->write("QQ0NOD> 9 1 5 2 3\r");
    if (station.got.size() > 6 && answer.empty() && station.got.back() == '\r') {
      answer = station.got.substr(6);
      c->write(answer == "DKAVX\r" ? "Password accepted.\r" : "Wrong password.\r");
    }
    if (station.got.ends_with("BYE\r")) c->write("73 de QQ0NOD\r");
  };
  t.files.put("node.hdr",
              "; log in to the node\r\n"
              "WAITSEARCH Welcome\r\n"
              "SEND QQ1AB\r\n"
              "PASSWORD KVXPASSWD\r\n"
              "WAITSEARCH accepted\r\n"
              "SEND BYE\r\n"
              "DISCCONTINUE 73,never said\r\n");
  ASSERT_NE(open("127.0.0.1", station.portText(), "node.hdr"), nullptr);
  ASSERT_NE(s->script(), nullptr);
  ASSERT_TRUE(spin([&] { return s->state() == WindowState::Idle; })) << pane();
  EXPECT_EQ(answer, "DKAVX\r");
  EXPECT_EQ(station.got, "QQ1AB\rDKAVX\rBYE\r");
  EXPECT_TRUE(shows("Password accepted."));
  EXPECT_TRUE(shows(":>QQ1AB"));
  EXPECT_FALSE(shows("DKAVX"));  // the answer is not echoed
  EXPECT_FALSE(shows("KVXPASSWD"));
  EXPECT_TRUE(shows("*** Disconnected Fm 127.0.0.1 <"));
  EXPECT_EQ(s->script(), nullptr);
}

}  // namespace
}  // namespace kvx::term
