// The engine's TCP interface over real connections to a running kvxpe with
// a fake TNC.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::SocketClient;
using test::SocketFrame;

struct TcpInterface : testing::Test {
  test::TempDir work, runtime;
  test::FakeTnc tnc;
  int port = test::freeTcpPort();
  std::unique_ptr<test::Process> engine;

  void SetUp() override {
    work.write("KVXPE.INI", "[MAIN]\nPORTS=2\n[COMPORTS]\nCOM1=" + tnc.device() +
                                "\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" + std::to_string(port) +
                                "\n");
    work.write("port0.ini", "[TNC]\nTYPE=KPC3\nKISSID=16\n[COMMUNICATION]\nPORT=COM1\n");
    // port1.ini is missing: an idle second port.
    engine = test::startEngine(work.path(), runtime.path());
    ASSERT_TRUE(test::engineReady(*engine)) << engine->err();
    // What the port sends at start is all on the line before the test looks.
    ASSERT_TRUE(test::waitFor(15000, [&] { return tnc.frames().size() >= 6; })) << engine->err();
    tnc.clearReceived();
  }
  void TearDown() override { EXPECT_EQ(engine->stop(SIGTERM, 10000), 0) << engine->err(); }

  std::vector<uint8_t> nextTncFrame() {
    std::vector<uint8_t> f;
    test::waitFor(5000, [&] {
      auto all = tnc.frames();
      if (all.empty()) return false;
      f = all.front();
      return true;
    });
    tnc.clearReceived();
    return f;
  }
};

TEST_F(TcpInterface, RequestsAnswersAndMonitorLines) {
  SocketClient a, b;
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(b.connect(port));
  a.send(0, 'X', "QQ1AB", "");
  // Refused: b is told at once, the operator on stderr.
  b.send(0, 'X', "qq1ab", "");
  SocketFrame f;
  ASSERT_TRUE(b.readKind('E', f, 5000));
  EXPECT_EQ(f.text(), "Xanother application holds the callsign");
  EXPECT_EQ(f.from, "qq1ab");
  ASSERT_TRUE(engine->waitErr("another application holds the callsign", 5000));

  // 'G' on two ports, the second idle.
  a.send(0, 'G', "", "");
  ASSERT_TRUE(a.readKind('G', f, 5000));
  const std::string list = "2;Port1 with KPC3 On COM1 ;Port2 0>NOTHING IDLE;";
  EXPECT_EQ(f.text(), list);
  EXPECT_EQ(f.data.size(), list.size() + 20);

  // 'H': exactly 20 frames of 19 bytes.
  a.send(0, 'H', "", "");
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.readKind('H', f, 5000)) << i;
    EXPECT_EQ(f.data.size(), 19u);
  }

  // 'M' goes out as the UI frame of its bytes, with the port's KISS id.
  a.send(0, 'M', "QQ1AB", "CQ", "hello");
  std::vector<uint8_t> want = test::uiFrame("CQ", "QQ1AB", "hello");
  want[0] = 16;
  want[7] = 0x60;
  EXPECT_EQ(nextTncFrame(), want);
  // Its echo reaches every client as a monitor line of kind 'T'.
  ASSERT_TRUE(a.readKind('T', f, 5000));
  EXPECT_EQ(f.from, "QQ1AB");
  EXPECT_EQ(f.to, "CQ");
  EXPECT_NE(f.text().find("<UI pid=F0 Len=5 >"), std::string::npos);
  ASSERT_TRUE(b.readKind('T', f, 5000));

  // 'K': the first byte becomes the KISS id.
  std::vector<uint8_t> raw = test::uiFrame("QST", "QQ1AB", "raw");
  raw[0] = 0x55;
  a.send(0, 'K', "", "", std::string(raw.begin(), raw.end()));
  raw[0] = 16;
  EXPECT_EQ(nextTncFrame(), raw);

  // A frame heard from the air: a monitor line of kind 'U' to both.
  tnc.feed(test::kissFrame(test::uiFrame("CQ", "QQ7XY", "heard")));
  ASSERT_TRUE(b.readKind('U', f, 5000));
  EXPECT_EQ(f.from, "QQ7XY");
  EXPECT_EQ(f.text().back(), '\r');
  EXPECT_EQ(f.data.back(), 0);
}

TEST_F(TcpInterface, SplitHeadersLateDataAndForeignPorts) {
  SocketClient a;
  ASSERT_TRUE(a.connect(port));
  auto bytes = test::socketFrameBytes(0, 'M', "QQ1AB", "CQ", "split");
  a.sendRaw(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  a.sendRaw(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 26));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Port 9 on a two-port station: not acted on, and its data is not read
  // as a header.
  auto foreign = test::socketFrameBytes(9, 'M', "QQ1AB", "CQ", std::string(26, 'x'));
  std::vector<uint8_t> rest(bytes.begin() + 26, bytes.end());
  rest.insert(rest.end(), foreign.begin(), foreign.end());
  auto g = test::socketFrameBytes(0, 'G', "", "", "");
  rest.insert(rest.end(), g.begin(), g.end());
  a.sendRaw(rest);
  std::vector<uint8_t> f = nextTncFrame();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(std::string(f.end() - 5, f.end()), "split");
  SocketFrame answer;
  EXPECT_TRUE(a.readKind('G', answer, 5000));
  EXPECT_TRUE(tnc.frames().empty());
  // Too much data: the engine closes this connection and carries on.
  auto big = test::socketFrameBytes(0, 'D', "QQ1AB", "QQ2CD", "");
  big[22] = 0x00;
  big[23] = 0x10;  // 4096
  a.sendRaw(big);
  EXPECT_TRUE(a.closedByPeer(5000));
  SocketClient b;
  ASSERT_TRUE(b.connect(port));
  b.send(0, 'G', "", "");
  EXPECT_TRUE(b.readKind('G', answer, 5000));
}

TEST_F(TcpInterface, AClosedConnectionDropsItsRegistrations) {
  {
    SocketClient a;
    ASSERT_TRUE(a.connect(port));
    a.send(0, 'X', "QQ1AB", "");
    a.send(0, 'G', "", "");
    SocketFrame f;
    ASSERT_TRUE(a.readKind('G', f, 5000));
  }
  // The callsign is free again for the next client, as soon as the engine
  // has seen the close (which may come after b's first request): until
  // then its 'X' is answered with a refusal.
  SocketClient b;
  ASSERT_TRUE(b.connect(port));
  bool registered = test::waitFor(5000, [&] {
    b.send(0, 'X', "QQ1AB", "");
    b.send(0, 'G', "", "");
    SocketFrame f;
    while (b.read(f, 5000) && f.kind != 'G')
      if (f.kind == 'E') return false;
    return f.kind == 'G';
  });
  EXPECT_TRUE(registered) << engine->err();
}

// A frame longer than its echo and the raw-frame record hold is refused
// with a word, not sent whole and shown cut; one that fits goes out and is
// shown whole.
TEST_F(TcpInterface, FramesLongerThanTheRecordsHoldAreRefused) {
  SocketClient a;
  ASSERT_TRUE(a.connect(port));
  // Known to the engine before the first frame is echoed.
  a.send(0, 'G', "", "");
  SocketFrame f;
  ASSERT_TRUE(a.readKind('G', f, 5000));
  const std::vector<uint8_t> ui = test::uiFrame("QST", "QQ1AB", "");
  auto raw = [&](size_t n) {
    std::vector<uint8_t> r = ui;
    r.resize(n, 'r');
    return std::string(r.begin(), r.end());
  };
  struct Row {
    char kind;
    std::string data;
    size_t frame;  // the frame's length from its KISS id on; 0: refused
    const char* refusal;
  } rows[] = {
      {'K', raw(2996), 2996, nullptr},
      {'K', raw(2997), 0,
       "Kthe frame is longer than a frame holds (at most 2996 bytes from its KISS id on)"},
      {'M', std::string(2979, 'm'), 2996, nullptr},
      {'M', std::string(2980, 'm'), 0,
       "Mthe frame is longer than a frame holds (at most 2996 bytes from its KISS id on)"},
  };
  for (const Row& r : rows) {
    a.send(0, r.kind, "QQ1AB", "QST", r.data);
    if (r.frame == 0) {
      // Answered to the client, and said on stderr.
      ASSERT_TRUE(a.readKind('E', f, 5000)) << r.kind;
      EXPECT_EQ(f.text(), r.refusal);
      ASSERT_TRUE(engine->waitErr(std::string("kvxpe: refused: TCP client "), 5000))
          << engine->err();
      continue;
    }
    EXPECT_EQ(nextTncFrame().size(), r.frame) << r.kind;
    ASSERT_TRUE(a.readKind('T', f, 5000)) << r.kind;
    EXPECT_NE(f.text().find(" Len=" + std::to_string(r.frame - 17) + " "), std::string::npos)
        << f.text().substr(0, 80);
  }
  // Nothing of the refused frames went out.
  a.send(0, 'M', "QQ1AB", "QST", "after");
  const std::vector<uint8_t> next = nextTncFrame();
  ASSERT_GE(next.size(), 5u);
  EXPECT_EQ(std::string(next.end() - 5, next.end()), "after");
}

}  // namespace
}  // namespace kvx
