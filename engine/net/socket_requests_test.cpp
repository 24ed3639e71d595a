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
    // Ports without a line, taken as running: what is sent waits in their
    // queues for the test to look at.
    for (int p = 0; p < 2; ++p) {
      k->radioPort(p)->txQueue.clear();
      k->radioPort(p)->markActiveForTest();
    }
  }
  void TearDown() override { k->CleanupWindow(); }

  Refusal req(int32_t client, uint8_t port, char kind, const std::string& from,
              const std::string& to, const std::string& data = {}) {
    std::vector<uint8_t> f = test::socketFrameBytes(port, kind, from, to, data);
    SocketHeader h = protocol::parseSocketHeader(f.data());
    return handleSocketRequest(*k, rec, client, h, f.data() + 26, data.size());
  }
  std::vector<uint8_t> queued(int port) {
    FrameBuffer* b = k->radioPort(port)->txQueue.take();
    if (!b) return {};
    std::vector<uint8_t> v(b->data, b->data + b->length);
    freeFrame(b);
    return v;
  }
};

TEST_F(Requests, RegistrationsAndTheirRefusals) {
  EXPECT_EQ(req(1, 0, 'X', "QQ1AB", ""), Refusal::None);
  EXPECT_EQ(req(1, 0, 'X', "qq1ac", ""),
            Refusal::None);  // a second callsign: both records carry it
  ASSERT_EQ(k->clients().count(), 2);
  EXPECT_STREQ(k->clients().at(0).callsign, "QQ1AC");
  EXPECT_STREQ(k->clients().at(1).callsign, "QQ1AC");
  // Held by client 1 in other words; no callsign at all. A refused
  // registration adds no record, and no box waits for the operator.
  const struct {
    const char* call;
    Refusal why;
  } refused[] = {
      {"QQ1AC", Refusal::CallTaken},     {"qq1ac-0", Refusal::CallTaken},
      {"QQ1ACX7", Refusal::BadCallsign}, {"QQ1AC-16", Refusal::BadCallsign},
      {"", Refusal::BadCallsign},        {"#########", Refusal::BadCallsign},
      {"QQ1/AC", Refusal::BadCallsign},  {"QQ1AC-", Refusal::BadCallsign},
  };
  for (const auto& r : refused) EXPECT_EQ(req(2, 0, 'X', r.call, ""), r.why) << r.call;
  EXPECT_EQ(k->clients().count(), 2);
  EXPECT_EQ(boxes.count(), 0u);
  // A connection holds a few registrations, no more.
  for (int i = 2; i < kRegistrationsPerConnection; ++i)
    EXPECT_EQ(req(1, 0, 'X', "QQ1AC", ""), Refusal::None);
  EXPECT_EQ(req(1, 0, 'X', "QQ1AC", ""), Refusal::RegistrationsFull);
  EXPECT_EQ(req(1, 0, 'x', "QQ1AC-0", ""), Refusal::None);
  EXPECT_EQ(k->clients().count(), 0);  // all of client 1's records went
  EXPECT_EQ(k->clients().findByCall("QQ1AC"), -1);
}

TEST_F(Requests, SocketRegistrationsLeaveRoomForLocalClients) {
  int32_t conn = 100;
  int added = 0;
  for (; added < kMaxClients; ++added) {
    const std::string call = "QQ" + std::to_string(added) + "A";
    if (req(conn + added / kRegistrationsPerConnection, 0, 'X', call, "") != Refusal::None) break;
  }
  EXPECT_EQ(added, kMaxClients - kLocalClientReserve);
  EXPECT_EQ(req(999, 0, 'X', "QQ9ZZ", ""), Refusal::ClientsFull);
  for (int i = 0; i < kLocalClientReserve; ++i) EXPECT_GE(k->addDdeClient(uint32_t(i + 1), 0), 0);
  EXPECT_EQ(k->addDdeClient(999, 0), -1);
}

TEST_F(Requests, PortListAndHeardList) {
  req(5, 0, 'G', "", "");
  ASSERT_EQ(rec.sent.size(), 1u);
  const Sent& g = rec.sent[0];
  // The ports are taken as running here (the fixture).
  const std::string list = "2;Port1 with KPC3 On NOTHING 144.8;Port2 with 0 On NOTHING ;";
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
  EXPECT_EQ(req(1, 0, 'V', "QQ1AB", "CQ", std::string(1, '\3') + "short"), Refusal::BadDigipeaters);
  EXPECT_TRUE(queued(0).empty());
  // 'K': the first byte is the port's KISS id, whatever was sent.
  std::vector<uint8_t> raw = test::uiFrame("QST", "QQ1AB", "raw");
  raw[0] = 0x77;
  req(1, 0, 'K', "", "", std::string(raw.begin(), raw.end()));
  raw[0] = 32;
  EXPECT_EQ(queued(0), raw);
}

TEST_F(Requests, FramesForTheAirAndTheirRefusals) {
  const std::string header15(15, 'a');
  const struct {
    const char* what;
    char kind;
    int port;
    std::string from, to, data;
    Refusal why;
  } cases[] = {
      {"raw frame of one byte", 'K', 0, "", "", "\x01", Refusal::TooShort},
      {"raw frame of two bytes", 'K', 0, "", "", "\x01\x02", Refusal::TooShort},
      {"raw frame shorter than a header", 'K', 0, "", "", " " + header15.substr(1),
       Refusal::TooShort},
      {"raw frame of a header", 'K', 0, "", "", " " + header15, Refusal::None},
      {"unproto from no callsign", 'M', 0, "QQ1ABCDEF", "CQ", "x", Refusal::BadCallsign},
      {"unproto to no callsign", 'M', 0, "QQ1AB", "C Q", "x", Refusal::BadCallsign},
      {"unproto of 2985 bytes", 'M', 0, "QQ1AB", "CQ", std::string(2985, 'x'), Refusal::TooLong},
      {"unproto via a digipeater that is none", 'V', 0, "QQ1AB", "CQ",
       std::string("\x01QQ1AB-99\0\0\0x", 12), Refusal::BadDigipeaters},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(req(1, uint8_t(c.port), c.kind, c.from, c.to, c.data), c.why) << c.what;
    EXPECT_EQ(k->radioPort(0)->txQueue.count(), c.why == Refusal::None ? 1u : 0u) << c.what;
    k->radioPort(0)->txQueue.clear();
  }
  // A port's queue takes kPortQueueBound frames of clients, then refuses
  // until it has room again.
  size_t taken = 0;
  while (req(1, 0, 'M', "QQ1AB", "CQ", "flood") == Refusal::None) ++taken;
  EXPECT_EQ(taken, kPortQueueBound);
  EXPECT_EQ(req(1, 0, 'K', "", "", " " + header15), Refusal::QueueFull);
  queued(0);
  EXPECT_EQ(req(1, 0, 'M', "QQ1AB", "CQ", "room"), Refusal::None);
  // An idle port takes nothing: there is nobody to send it.
  KISS idle(host, dir.path(), wiring);
  idle.SetupWindow();
  EXPECT_EQ(idle.sendUnproto("CQ", "QQ1AB", reinterpret_cast<const uint8_t*>("x"), 1, 0),
            Refusal::PortIdle);
  EXPECT_EQ(idle.transmitFrame(5, reinterpret_cast<const uint8_t*>(header15.data()), 15),
            Refusal::NoSuchPort);
  EXPECT_EQ(idle.radioPort(0)->txQueue.count(), 0u);
  idle.CleanupWindow();
}

TEST_F(Requests, LinksBelongToTheConnectionThatMadeThem) {
  ASSERT_EQ(req(1, 0, 'X', "QQ1ABC", ""), Refusal::None);
  // Another way of writing QQ1ABC is QQ1ABC; seven letters are no callsign.
  EXPECT_EQ(req(2, 0, 'X', "QQ1ABC-0", ""), Refusal::CallTaken);
  EXPECT_EQ(req(2, 0, 'X', "QQ1ABCZ", ""), Refusal::BadCallsign);
  // A refused client has no callsign, not even the blank one.
  EXPECT_EQ(req(2, 0, 'C', "#########", "QQ2CD"), Refusal::BadCallsign);
  EXPECT_EQ(req(2, 0, 'C', "QQ1ABC", "QQ2CD"), Refusal::NotRegistered);
  ASSERT_EQ(req(1, 0, 'C', "qq1abc", "QQ2CD"), Refusal::None);
  ASSERT_EQ(int(k->linkTable().count()), 1);
  EXPECT_EQ(ax25::decodeCall(k->linkTable().at(0).own), "QQ1ABC");
  // Client 1 takes another callsign; client 2 the old one, which does not
  // give it client 1's link.
  ASSERT_EQ(req(1, 0, 'X', "QQ1ABD", ""), Refusal::None);
  ASSERT_EQ(req(2, 0, 'X', "QQ1ABC", ""), Refusal::None);
  for (char kind : {'C', 'D', 'd', 'Y'})
    EXPECT_EQ(req(2, 0, kind, "QQ1ABC", "QQ2CD", kind == 'D' ? "x" : ""), Refusal::NotOwner)
        << kind;
  EXPECT_EQ(k->linkTable().at(0).link->outstanding(), 0u);
  // Its maker may still end it.
  EXPECT_EQ(req(1, 0, 'd', "QQ1ABC", "QQ2CD"), Refusal::None);
  rec.sent.clear();
  // A link request on an idle port, or for no callsign, is refused.
  KISS idle(host, dir.path(), wiring);
  idle.SetupWindow();
  ASSERT_EQ(idle.registerSocket("QQ5AB", 7), Refusal::None);
  EXPECT_EQ(idle.connect("QQ5AB", "QQ2CD", 0, 0xF0, 7), Refusal::PortIdle);
  EXPECT_EQ(idle.connect("QQ5AB", "QQ2CD-16", 0, 0xF0, 7), Refusal::BadCallsign);
  EXPECT_EQ(int(idle.linkTable().count()), 0);
  idle.CleanupWindow();
}

TEST_F(Requests, DataIsBoundedPerLinkAndCountedAsAsked) {
  ASSERT_EQ(req(1, 0, 'X', "QQ1AB", ""), Refusal::None);
  ASSERT_EQ(req(1, 0, 'C', "QQ1AB", "QQ2CD"), Refusal::None);
  // A request longer than an I frame holds is cut in two, and counts one.
  EXPECT_EQ(req(1, 0, 'D', "QQ1AB", "QQ2CD", std::string(3000, 'x')), Refusal::None);
  EXPECT_EQ(req(1, 0, 'D', "QQ1AB", "QQ2CD", "short"), Refusal::None);
  EXPECT_GT(k->linkTable().at(0).link->outstanding(), 2u);
  rec.sent.clear();
  req(1, 0, 'Y', "QQ1AB", "QQ2CD");
  ASSERT_EQ(rec.sent.size(), 1u);
  EXPECT_EQ(rec.sent[0].kind, 'Y');
  EXPECT_EQ(rec.sent[0].data.size(), 2u);
  // A link still connecting takes kLinkQueueBound payloads, no more.
  int taken = 2;
  while (req(1, 0, 'D', "QQ1AB", "QQ2CD", "line\r") == Refusal::None) ++taken;
  EXPECT_EQ(k->linkTable().at(0).link->outstanding(), kLinkQueueBound);
  EXPECT_LT(taken, int(kLinkQueueBound));
  rec.sent.clear();
  req(1, 0, 'Y', "QQ1AB", "QQ2CD");
  ASSERT_EQ(rec.sent.size(), 1u);
  EXPECT_EQ(rec.sent[0].data.size(), size_t(taken));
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
