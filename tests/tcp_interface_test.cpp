// The engine's TCP interface over real connections to a running kvxpe with
// a fake TNC.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "engine/core/ax25_codec.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::SocketClient;
using test::SocketFrame;

// Sends a request and gives the engine's refusal of it ("" when it was
// taken; "no answer" when none came). The 'G' after it shows where its
// answers end.
std::string refusalOf(SocketClient& c, char kind, const std::string& from,
                      const std::string& to = "") {
  c.send(0, kind, from, to);
  c.send(0, 'G', "", "");
  SocketFrame f;
  std::string refusal;
  while (c.read(f, 5000) && f.kind != 'G')
    if (f.kind == 'E') refusal = f.text();
  return f.kind == 'G' ? refusal : "no answer";
}

bool registers(SocketClient& c, const std::string& call) {
  return refusalOf(c, 'X', call).empty();
}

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

  // The frames on the line now whose control byte is c (poll bit
  // ignored).
  size_t framesWithControl(uint8_t c) {
    size_t n = 0;
    for (const auto& f : tnc.frames())
      if (f.size() >= 16 && (f[15] & ~ax25::kPF) == c) ++n;
    return n;
  }
  // A frame of the station QQ2CD to call.
  void fromStation(const std::string& call, uint8_t control) {
    std::vector<uint8_t> f{0x00};
    uint8_t a[7];
    ax25::encodeCall(call.c_str(), a);
    f.insert(f.end(), a, a + 7);
    ax25::encodeCall("QQ2CD", a);
    a[6] |= 0x81;  // a response, the last address
    f.insert(f.end(), a, a + 7);
    f.push_back(control);
    tnc.feed(test::kissFrame(f));
  }
  // How often text stands in what the engine said on stderr.
  size_t saidTimes(const std::string& text) {
    const std::string all = engine->err();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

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

// Every request the engine cannot carry out is answered with a refusal at
// once, said once per client on stderr, and puts nothing on the air.
TEST_F(TcpInterface, RefusalsAreAnsweredAtOnceAndNothingReachesTheAir) {
  SocketClient a, b;
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(b.connect(port));
  a.send(0, 'X', "QQ1AB", "");
  a.send(0, 'C', "QQ1AB", "QQ2CD");
  ASSERT_TRUE(test::waitFor(5000, [&] { return framesWithControl(ax25::kSABM) == 1; }));
  tnc.clearReceived();
  b.send(0, 'X', "QQ3EF", "");
  struct Row {
    SocketClient* client;
    uint8_t port;
    char kind;
    std::string from, to, data, refusal;
  } rows[] = {
      // Callsigns as an AX.25 address holds them, compared as addresses.
      {&b, 0, 'X', "QQ1ABCZ", "", "",
       "not a callsign (one to six letters or digits, SSID 0 to 15)"},
      {&b, 0, 'X', "QQ1AB-16", "", "",
       "not a callsign (one to six letters or digits, SSID 0 to 15)"},
      {&b, 0, 'X', "QQ1AB-0", "", "", "another application holds the callsign"},
      {&b, 0, 'X', "qq1ab", "", "", "another application holds the callsign"},
      // Another client's link, under any spelling of its callsign.
      {&b, 0, 'D', "QQ1AB", "QQ2CD", "x", "the callsign is not registered by this client"},
      {&b, 0, 'd', "QQ1AB-0", "QQ2CD", "", "the callsign is not registered by this client"},
      {&b, 0, 'C', "QQ9ZZ", "QQ2CD", "", "the callsign is not registered by this client"},
      // Frames for an idle port, and frames too short to be read.
      {&b, 1, 'M', "QQ3EF", "CQ", "idle", "the radio port is idle"},
      {&b, 1, 'C', "QQ3EF", "QQ2CD", "", "the radio port is idle"},
      {&b, 0, 'K', "", "", "\x55", "the frame is shorter than an AX.25 header"},
      {&b, 0, 'K', "", "", std::string("\x55\x00", 2), "the frame is shorter than an AX.25 header"},
      {&b, 0, 'M', "QQ3EF", "CQ-16", "x",
       "not a callsign (one to six letters or digits, SSID 0 to 15)"},
  };
  for (const Row& r : rows) {
    r.client->send(r.port, r.kind, r.from, r.to, r.data);
    SocketFrame f;
    ASSERT_TRUE(r.client->readKind('E', f, 5000)) << r.kind << " " << r.from;
    EXPECT_EQ(f.text(), r.kind + r.refusal) << r.from;
    EXPECT_EQ(f.port, r.port);
    EXPECT_EQ(f.from, r.from.substr(0, 10));
  }
  // Said on stderr once for each client and kind of refusal.
  ASSERT_TRUE(engine->waitErr("the frame is shorter than an AX.25 header", 5000));
  EXPECT_EQ(saidTimes("the frame is shorter than an AX.25 header"), 1u) << engine->err();
  EXPECT_EQ(saidTimes("the radio port is idle"), 1u) << engine->err();
  // b still holds its own callsign, a its link: nothing of b's went out.
  b.send(0, 'G', "", "");
  SocketFrame f;
  ASSERT_TRUE(b.readKind('G', f, 5000));
  EXPECT_TRUE(tnc.frames().empty());
  a.send(0, 'Y', "QQ1AB", "QQ2CD");
  ASSERT_TRUE(a.readKind('Y', f, 5000));
  EXPECT_EQ(f.data.size(), 0u);
}

// A connection holds a few registrations at most, so one client cannot
// fill the client table; socket registrations leave room for local
// clients.
TEST_F(TcpInterface, RegistrationsPerConnectionAndTheTableAreCapped) {
  std::vector<std::unique_ptr<SocketClient>> conns;
  int held = 0;
  for (int c = 0; c < 25; ++c) {
    conns.push_back(std::make_unique<SocketClient>());
    SocketClient& s = *conns.back();
    ASSERT_TRUE(s.connect(port));
    for (int i = 0; i < 5; ++i)
      s.send(0, 'X', "QQ" + std::to_string(c) + "A-" + std::to_string(i), "");
    s.send(0, 'G', "", "");
    SocketFrame f;
    ASSERT_TRUE(s.readKind('G', f, 5000));
    std::vector<std::string> refusals;
    for (const SocketFrame& e : s.skipped())
      if (e.kind == 'E') refusals.push_back(e.text());
    held += 5 - int(refusals.size());
    ASSERT_FALSE(refusals.empty()) << c;
    if (c < 20) {
      // Four registrations each; the fifth refused.
      ASSERT_EQ(refusals.size(), 1u) << c;
      EXPECT_EQ(refusals[0], "Xthis connection holds as many registrations as it may");
    } else {
      EXPECT_EQ(refusals.back(), "Xthe client table has no room for this client") << c;
    }
  }
  // 80 records for TCP clients, 20 left for local ones.
  EXPECT_EQ(held, 80);
  // A connection that goes gives its places back.
  conns.front().reset();
  SocketClient late;
  ASSERT_TRUE(late.connect(port));
  EXPECT_TRUE(test::waitFor(5000, [&] { return registers(late, "QQ99Z"); }));
}

// A client that goes away ends its links as its disconnect request would:
// the station on the air gets a DISC, and the link is gone for the next
// client. The outstanding count is of the data requests made.
TEST_F(TcpInterface, TheLinksOfAClientThatGoesEndWithADisc) {
  SocketClient watcher;
  ASSERT_TRUE(watcher.connect(port));
  {
    SocketClient a;
    ASSERT_TRUE(a.connect(port));
    a.send(0, 'X', "QQ1AB", "");
    a.send(0, 'C', "QQ1AB", "QQ2CD");
    ASSERT_TRUE(test::waitFor(5000, [&] { return framesWithControl(ax25::kSABM) >= 1; }));
    tnc.clearReceived();
    fromStation("QQ1AB", ax25::kUA | ax25::kPF);
    SocketFrame f;
    ASSERT_TRUE(a.readKind('C', f, 5000));
    EXPECT_EQ(f.text(), "*** CONNECTED With Station QQ2CD\r");
    // 3000 bytes are one request (in PACLEN pieces), one byte another.
    a.send(0, 'D', "QQ1AB", "QQ2CD", std::string(3000, 'd'));
    a.send(0, 'D', "QQ1AB", "QQ2CD", "e");
    a.send(0, 'Y', "QQ1AB", "QQ2CD");
    ASSERT_TRUE(a.readKind('Y', f, 5000));
    EXPECT_EQ(f.data.size(), 2u);
    ASSERT_TRUE(test::waitFor(5000, [&] { return framesWithControl(0) >= 1; }));
  }
  ASSERT_TRUE(test::waitFor(10000, [&] { return framesWithControl(ax25::kDISC) >= 1; }))
      << engine->err();
  // (A DM: the same UA again would be taken for the first one heard twice.)
  fromStation("QQ1AB", ax25::kDM | ax25::kPF);
  // The engine has heard the DM while nobody holds QQ1AB: the link alone
  // takes it, and ends.
  SocketFrame dm;
  while (watcher.readKind('U', dm, 5000) && dm.text().find("DM") == std::string::npos) {
  }
  ASSERT_NE(dm.text().find("DM"), std::string::npos) << dm.text();
  // The same callsign and station again: a new link, a new SABM.
  SocketClient b;
  ASSERT_TRUE(b.connect(port));
  tnc.clearReceived();
  ASSERT_TRUE(test::waitFor(5000, [&] { return registers(b, "QQ1AB"); }));
  EXPECT_EQ(refusalOf(b, 'C', "QQ1AB", "QQ2CD"), "");
  EXPECT_TRUE(test::waitFor(5000, [&] { return framesWithControl(ax25::kSABM) >= 1; }));
}

// A fast client's burst is carried out in turns and all answered; only a
// client that leaves its output unread is closed, and nothing it sent is
// carried out after that: its callsigns are free for the next.
TEST_F(TcpInterface, BurstsAreServedInTurnAndOnlyAClientThatStopsReadingIsClosed) {
  SocketClient fast, other, stuck, flood;
  ASSERT_TRUE(fast.connect(port));
  ASSERT_TRUE(flood.connect(port));
  ASSERT_TRUE(other.connect(port));
  stuck.receiveBuffer = 4096;
  ASSERT_TRUE(stuck.connect(port));
  ASSERT_TRUE(registers(stuck, "QQ5SL"));
  // The stuck client asks for more than it will ever read, and registers
  // again after that.
  std::vector<uint8_t> burst;
  const int lists = 2000;  // 40000 answers, 1.8 MB
  for (int i = 0; i < lists; ++i) {
    auto h = test::socketFrameBytes(0, 'H', "", "", "");
    burst.insert(burst.end(), h.begin(), h.end());
  }
  std::vector<uint8_t> stuckBurst = burst;
  auto ghost = test::socketFrameBytes(0, 'X', "QQ6GH", "", "");
  stuckBurst.insert(stuckBurst.end(), ghost.begin(), ghost.end());
  stuck.sendFor(stuckBurst, 2000);

  // The well-behaved clients read all the time; the fast one pipelines
  // the same burst at once.
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::atomic<int> seenAfter{0};
  auto reader = [&](SocketClient* c, bool count) {
    SocketFrame f;
    while (!stop)
      if (c->read(f, 100)) {
        if (count && f.kind == 'H') ++answers;
        if (f.kind == 'U' && f.text().find("after\r") != std::string::npos) ++seenAfter;
      }
  };
  fast.sendRaw(burst);
  std::thread r1(reader, &fast, true), r2(reader, &other, false), r3(reader, &flood, false);
  // Monitor lines for everyone meanwhile, until the stuck client is
  // closed: the echoes of the flood's frames, as many as the port takes
  // (the others are refused).
  const auto m = test::socketFrameBytes(0, 'M', "QQ7FL", "QST", std::string(2900, 'f'));
  const bool closed = test::waitFor(120000, [&] {
    for (int i = 0; i < 10; ++i) flood.sendRaw(m);
    return engine->err().find("stopped reading") != std::string::npos;
  });
  tnc.feed(test::kissFrame(test::uiFrame("CQ", "QQ8XY", "after")));
  const bool served = test::waitFor(30000, [&] { return answers == lists * 20 && seenAfter == 3; });
  stop = true;
  r1.join();
  r2.join();
  r3.join();
  ASSERT_TRUE(closed) << engine->err();
  EXPECT_TRUE(served) << answers << " answers, " << seenAfter << " saw the last frame";
  EXPECT_NE(engine->err().find("TCP client"), std::string::npos);
  EXPECT_TRUE(stuck.closedByPeer(10000));
  EXPECT_FALSE(fast.closedByPeer(0));
  EXPECT_FALSE(other.closedByPeer(0));
  // Neither of the stuck client's callsigns outlives it.
  SocketClient next;
  ASSERT_TRUE(next.connect(port));
  EXPECT_TRUE(registers(next, "QQ5SL"));
  EXPECT_TRUE(registers(next, "QQ6GH"));
}

// Who may connect: [TCPIPINTERCONNECT] ALLOW and MAXPERADDRESS, checked at
// accept; without BIND the engine says it listens beyond this computer.
TEST(TcpAccess, AllowAndConnectionsPerAddress) {
  test::TempDir work, runtime;
  const int port = test::freeTcpPort();
  work.write("KVXPE.INI",
             "[MAIN]\nPORTS=1\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" + std::to_string(port) +
                 "\nALLOW=127.0.0.1, 127.0.0.3/32\nMAXPERADDRESS=2\n");
  auto engine = test::startEngine(work.path(), runtime.path());
  ASSERT_TRUE(test::engineReady(*engine)) << engine->err();
  EXPECT_NE(engine->err().find("beyond this computer"), std::string::npos) << engine->err();
  auto answers = [](SocketClient& c) {
    c.send(0, 'G', "", "");
    SocketFrame f;
    return c.readKind('G', f, 5000);
  };
  SocketClient outsider;
  ASSERT_TRUE(outsider.connect(port, 10000, "127.0.0.2"));
  EXPECT_TRUE(outsider.closedByPeer(5000));
  EXPECT_TRUE(engine->waitErr("its address is not in [TCPIPINTERCONNECT] ALLOW", 5000));
  std::vector<std::unique_ptr<SocketClient>> three;
  for (int i = 0; i < 3; ++i) {
    three.push_back(std::make_unique<SocketClient>());
    ASSERT_TRUE(three.back()->connect(port, 10000, "127.0.0.3"));
  }
  EXPECT_TRUE(answers(*three[0]));
  EXPECT_TRUE(answers(*three[1]));
  // (Turned away again within a minute: counted, said with the next.)
  EXPECT_TRUE(three[2]->closedByPeer(5000));
  // This computer's own programs are not counted.
  std::vector<std::unique_ptr<SocketClient>> local;
  for (int i = 0; i < 4; ++i) {
    local.push_back(std::make_unique<SocketClient>());
    ASSERT_TRUE(local.back()->connect(port));
    EXPECT_TRUE(answers(*local.back())) << i;
  }
  // A connection that goes gives its place back.
  three[0].reset();
  EXPECT_TRUE(test::waitFor(5000, [&] {
    SocketClient again;
    return again.connect(port, 10000, "127.0.0.3") && answers(again);
  }));
  EXPECT_EQ(engine->stop(SIGTERM, 10000), 0) << engine->err();
}

TEST(TcpAccess, BoundToThisComputerNoWarning) {
  test::TempDir work, runtime;
  const int port = test::freeTcpPort();
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" +
                              std::to_string(port) + "\nBIND=127.0.0.1\n");
  auto engine = test::startEngine(work.path(), runtime.path());
  ASSERT_TRUE(test::engineReady(*engine)) << engine->err();
  SocketClient c;
  ASSERT_TRUE(c.connect(port));
  c.send(0, 'G', "", "");
  SocketFrame f;
  EXPECT_TRUE(c.readKind('G', f, 5000));
  EXPECT_EQ(engine->err().find("beyond this computer"), std::string::npos) << engine->err();
  EXPECT_EQ(engine->stop(SIGTERM, 10000), 0) << engine->err();
}

}  // namespace
}  // namespace kvx
