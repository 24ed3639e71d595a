// TCP requests through the service layer, without sockets: a recording
// delivery stands in for the socket server.
#include "engine/net/socket_requests.h"

#include <gtest/gtest.h>

#include "common/platform/message_box.h"
#include "engine/core/ax25_codec.h"
#include "engine/net/socket_events.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

struct Sent {
  int32_t client;
  uint8_t port;
  char kind;
  std::string from, to;
  std::vector<uint8_t> data;
};

struct Recording : SocketClientEvents {
  std::vector<Sent> sent;
  void sendFrame(int32_t c, const std::vector<uint8_t>& frame) override {
    const SocketHeader h = protocol::parseSocketHeader(frame.data());
    sent.push_back(
        {c, h.port, h.kind, h.from, h.to,
         std::vector<uint8_t>(frame.begin() + protocol::kSocketHeaderSize, frame.end())});
  }
};

struct Requests : testing::Test {
  test::TempDir dir;
  test::FakeHost host;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter scope{&boxes};
  Recording rec;
  ServerWiring wiring;
  std::unique_ptr<KISS> k;

  void SetUp() override {
    dir.write("KVXPE.INI", "[MAIN]\nPORTS=2\n");
    dir.write("port0.ini", "[TNC]\nTYPE=KPC3\nKISSID=32\nFREQUENCY=144.8\n");
    wiring.socketEvents = &rec;
    k = std::make_unique<KISS>(host, dir.path(), wiring);
    k->SetupWindow();
    for (int p = 0; p < 2; ++p) k->radioPort(p)->txQueue.clear();
  }
  void TearDown() override { k->CleanupWindow(); }

  void req(int32_t client, uint8_t port, char kind, const std::string& from, const std::string& to,
           const std::string& data = {}) {
    std::vector<uint8_t> f = test::socketFrameBytes(port, kind, from, to, data);
    SocketHeader h = protocol::parseSocketHeader(f.data());
    handleSocketRequest(*k, rec, client, h, f.data() + 26, data.size());
  }
  std::vector<uint8_t> queued(int port) {
    FrameBuffer* b = k->radioPort(port)->txQueue.take();
    if (!b) return {};
    std::vector<uint8_t> v(b->data, b->data + b->length);
    freeFrame(b);
    return v;
  }
};

TEST_F(Requests, RegisterAndTheAlreadyAppRefusal) {
  req(1, 0, 'X', "QQ1AB", "");
  req(1, 0, 'X', "QQ1AC", "");  // a second callsign: both records carry it
  ASSERT_EQ(k->clients().count(), 2);
  EXPECT_STREQ(k->clients().at(0).callsign, "QQ1AC");
  EXPECT_STREQ(k->clients().at(1).callsign, "QQ1AC");
  req(2, 0, 'X', "qq1ac", "");  // held by client 1, whatever the case
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.substr(0, 48),
            "There is Already an Application with that Call !");
  EXPECT_EQ(boxes.boxes()[0].type & MB_TYPEMASK, MB_OKCANCEL);
  EXPECT_STREQ(k->clients().at(2).callsign, "#########");
  req(3, 0, 'X', "TOOLONGCALL", "");  // eleven characters cannot be a callsign
  EXPECT_EQ(boxes.count(), 2u);
  req(1, 0, 'x', "QQ1AC", "");
  EXPECT_EQ(k->clients().count(), 2);  // both of client 1's records went
  EXPECT_EQ(k->clients().findByCall("QQ1AC"), -1);
}

TEST_F(Requests, PortListAndHeardList) {
  req(5, 0, 'G', "", "");
  ASSERT_EQ(rec.sent.size(), 1u);
  const Sent& g = rec.sent[0];
  const std::string list = "2;Port1 KPC3>NOTHING IDLE;Port2 0>NOTHING IDLE;";
  EXPECT_EQ(g.kind, 'G');
  EXPECT_EQ(g.port, 0);
  EXPECT_EQ(g.data.size(), list.size() + 20);
  EXPECT_EQ(std::string(g.data.begin(), g.data.begin() + long(list.size())), list);
  rec.sent.clear();
  req(5, 1, 'H', "", "");
  ASSERT_EQ(rec.sent.size(), 20u);
  for (const Sent& s : rec.sent) {
    EXPECT_EQ(s.kind, 'H');
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.data.size(), 19u);
    EXPECT_EQ(s.data[0], ' ');  // empty entries too
  }
}

TEST_F(Requests, UnprotoViaAndRawFramesAsQueued) {
  req(1, 0, 'M', "QQ1AB", "CQ", "test");
  std::vector<uint8_t> want = test::uiFrame("CQ", "QQ1AB", "test");
  want[0] = 32;
  want[7] = 0x60;
  EXPECT_EQ(queued(0), want);
  // 'V' with no digipeaters is a plain UI frame.
  req(1, 0, 'V', "QQ1AB", "CQ", std::string(1, '\0') + "test");
  EXPECT_EQ(queued(0), want);
  // Two digipeaters and four text bytes.
  std::string digis(1, '\2');
  digis += std::string("RPT1\0\0\0\0\0\0", 10) + std::string("RPT2-2\0\0\0\0", 10);
  req(1, 0, 'V', "QQ1AB", "CQ", digis + "abcd");
  std::vector<uint8_t> v = queued(0);
  ASSERT_EQ(v.size(), 1u + 28 + 2 + 4);
  EXPECT_EQ(ax25::decodeCall(v.data() + 15), "RPT1");
  EXPECT_EQ(ax25::decodeCall(v.data() + 22), "RPT2-2");
  EXPECT_EQ(std::string(v.end() - 4, v.end()), "abcd");
  // A digipeater count the data cannot hold is refused.
  req(1, 0, 'V', "QQ1AB", "CQ", std::string(1, '\3') + "short");
  EXPECT_TRUE(queued(0).empty());
  // 'K': the first byte is the port's KISS id, whatever was sent.
  req(1, 0, 'K', "", "", std::string("\x77\x01\x02", 3));
  EXPECT_EQ(queued(0), (std::vector<uint8_t>{32, 1, 2}));
}

TEST_F(Requests, LinkRequestsNeedTheClientsOwnCallsign) {
  req(1, 0, 'X', "QQ1AB", "");
  req(2, 0, 'C', "QQ1AB", "QQ2CD");  // client 2 did not register QQ1AB
  EXPECT_EQ(int(k->linkTable().count()), 0);
  req(2, 0, 'd', "QQ1AB", "QQ2CD");
  EXPECT_TRUE(rec.sent.empty());
  // Client 1 asks to disconnect a link that does not exist: the own-call
  // notice, naming its own callsign, with the other station in call to.
  req(1, 0, 'd', "QQ1AB", "QQ2CD");
  ASSERT_EQ(rec.sent.size(), 1u);
  EXPECT_EQ(rec.sent[0].kind, 'd');
  EXPECT_EQ(rec.sent[0].from, "QQ1AB");
  EXPECT_EQ(rec.sent[0].to, "QQ2CD");
  EXPECT_EQ(std::string(rec.sent[0].data.begin(), rec.sent[0].data.end()),
            std::string("*** DISCONNECTED With Station QQ1AB\r") + '\0');
}

}  // namespace
}  // namespace kvx
