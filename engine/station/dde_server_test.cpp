// The engine's DDE server, transaction by transaction, against a real
// engine object with idle ports and no event loop.
#include "engine/station/dde_server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/platform/message_box.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/serialport.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;
using dde::Xtyp;

// A connection record: kind, port, own, other, length, data, one NUL more.
Bytes record(char kind, int port, const char* own, const char* other, const Bytes& data) {
  Bytes r(24 + data.size() + 1, 0);
  r[0] = uint8_t(kind);
  r[1] = uint8_t(port);
  std::strncpy(reinterpret_cast<char*>(&r[2]), own, 10);
  std::strncpy(reinterpret_cast<char*>(&r[12]), other, 10);
  r[22] = uint8_t(data.size());
  r[23] = uint8_t(data.size() >> 8);
  std::copy(data.begin(), data.end(), r.begin() + 24);
  return r;
}
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

struct DdeServerTest : testing::Test {
  test::TempDir dir;
  test::FakeHost host;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter scope{&boxes};
  ServerWiring wiring;
  std::unique_ptr<KISS> k;
  std::unique_ptr<DdeServer> srv;

  void start(int ports) {
    dir.write("KVXPE.INI", "[MAIN]\nPORTS=" + std::to_string(ports) + "\n");
    k = std::make_unique<KISS>(host, dir.path(), wiring);
    srv = std::make_unique<DdeServer>(*k);
    srv->instance().setDirectory(dir.path());
    wiring.dde = srv.get();
    k->SetupWindow();
    // Ports without a line, taken as running: what is sent waits in their
    // queues for the test to look at.
    for (int p = 0; p < k->portTable().radioCount(); ++p) k->radioPort(p)->markActiveForTest();
  }
  void SetUp() override { start(2); }
  void TearDown() override {
    if (!k) return;
    k->CleanupWindow();
    wiring.dde = nullptr;
    srv.reset();
    k.reset();
  }

  dde::Hsz h(const char* s) { return srv->instance().createString(s); }
  dde::Answer txn(Xtyp type, dde::Conv conv, const char* topic, const char* item = nullptr,
                  const Bytes* data = nullptr, uint16_t format = dde::kTextFormat) {
    dde::Transaction t;
    t.type = type;
    t.conv = conv;
    t.service = h(kDdeServiceName);
    t.topic = h(topic);
    t.item = item ? h(item) : 0;
    t.format = format;
    dde::DataHandle d;
    if (data) {
      d = dde::DataHandle(data->data(), data->size());
      t.data = &d;
    }
    return srv->onTransaction(t);
  }
  // A conversation the way a client opens one; false when refused.
  bool open(dde::Conv conv, const char* topic) {
    if (!txn(Xtyp::Connect, 0, topic).accepted) return false;
    txn(Xtyp::ConnectConfirm, conv, topic);
    return true;
  }
  // A poke, acknowledged unless the engine refused it.
  void poke(dde::Conv conv, const char* topic, const Bytes& data, bool acked = true) {
    EXPECT_EQ(txn(Xtyp::Poke, conv, topic, "INFODATA", &data).accepted, acked);
  }
  std::optional<dde::DataHandle> fetch(dde::Conv conv, const char* topic, const char* item) {
    const dde::Answer a = txn(Xtyp::AdvReq, conv, topic, item);
    if (!a.handle()) return std::nullopt;
    return *a.handle();
  }
  size_t txCount(int port = 0) { return k->radioPort(port)->txQueue.count(); }
  Bytes takeTx(int port = 0) {
    FrameBuffer* b = k->radioPort(port)->txQueue.take();
    if (!b) return {};
    Bytes out(b->data, b->data + b->length);
    freeFrame(b);
    return out;
  }
  int client(dde::Conv conv) {
    for (int i = 0; i < k->clients().count(); ++i)
      if (k->clients().at(i).conversation == conv) return i;
    return -1;
  }
};

TEST_F(DdeServerTest, TheOrderOfCallsOfAClient) {
  // The monitor conversation; a foreign service or topic is refused.
  dde::Transaction foreign;
  foreign.type = Xtyp::Connect;
  foreign.service = h("Some Other Server");
  foreign.topic = h(kHumanTopic);
  EXPECT_FALSE(srv->onTransaction(foreign).accepted);
  EXPECT_FALSE(txn(Xtyp::Connect, 0, "KVXTERM DATA").accepted);
  ASSERT_TRUE(open(1, kHumanTopic));
  EXPECT_TRUE(txn(Xtyp::AdvStart, 1, kHumanTopic, "MONDATA").accepted);
  EXPECT_EQ(srv->monitorAdvise(), 1);
  // A topic of its own: 12 characters, the NUL beyond the length, the
  // callsign bytes left as they were.
  Bytes x = record('X', 0, "", "", text("KVXTERM DATA"));
  std::memset(&x[2], 0x7f, 20);
  poke(1, kHumanTopic, x);
  ASSERT_EQ(k->clients().topicCount(), 2);
  EXPECT_EQ(k->clients().topicAt(1)->name, "KVXTERM DATA");
  // The data conversation and its loops, then the callsign.
  ASSERT_TRUE(open(2, "kvxterm data"));
  EXPECT_TRUE(txn(Xtyp::AdvStart, 2, "KVXTERM DATA", "INFODATA").accepted);
  poke(2, "KVXTERM DATA", text(std::string("QQ1ABC\0junk", 11)));
  ASSERT_GE(client(2), 0);
  EXPECT_STREQ(k->clients().at(client(2)).callsign, "QQ1ABC");
  EXPECT_EQ(k->clients().at(client(2)).topic, k->clients().topicAt(1)->id);
  // Further loops; a loop in a format that is never served is refused.
  EXPECT_TRUE(txn(Xtyp::AdvStart, 2, "KVXTERM DATA", "STATUSDATA").accepted);
  EXPECT_FALSE(txn(Xtyp::AdvStart, 2, "KVXTERM DATA", "HEARD", nullptr, 2).accepted);
  EXPECT_TRUE(txn(Xtyp::AdvStart, 2, "KVXTERM DATA", "HEARD").accepted);
  // The port list: its text and NUL, in a handle 30 bytes longer.
  auto ports = txn(Xtyp::Request, 1, kHumanTopic, "PORTS").data;
  ASSERT_TRUE(ports);
  const std::string list = k->portList();
  EXPECT_EQ(ports->size(), list.size() + 30);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ports->data())), list);
  EXPECT_FALSE(txn(Xtyp::Request, 1, kHumanTopic, "USERS").data);
  // Records: unproto text goes out as a UI frame on the record's port.
  poke(1, kHumanTopic, record('M', 1, "QQ1ABC", "CQ", text("hello\r")));
  ASSERT_EQ(txCount(1), 1u);
  const Bytes ui = takeTx(1);
  ASSERT_GE(ui.size(), 17u);
  EXPECT_EQ(ax25::decodeCall(ui.data() + 1), "CQ");
  EXPECT_EQ(ax25::decodeCall(ui.data() + 8), "QQ1ABC");
  EXPECT_EQ(std::string(ui.end() - 6, ui.end()), "hello\r");
  // The data conversation ends: its record and its topic go.
  txn(Xtyp::Disconnect, 2, "KVXTERM DATA");
  EXPECT_EQ(client(2), -1);
  EXPECT_EQ(k->clients().topicCount(), 1);
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(DdeServerTest, HeardListIsTwentyRecordsOneAFetchAndThenNoData) {
  ASSERT_TRUE(open(1, kHumanTopic));
  poke(1, kHumanTopic, record('X', 0, "", "", text("T1")));
  ASSERT_TRUE(open(2, "T1"));
  poke(2, "T1", text("QQ1ABC"));
  ASSERT_TRUE(txn(Xtyp::AdvStart, 2, "T1", "HEARD").accepted);
  std::strcpy(k->radioPort(0)->heard[0].call, "QQ2XY");
  k->radioPort(0)->heard[0].firstHeard = 1000;
  k->radioPort(0)->heard[0].lastHeard = 2000;
  poke(1, kHumanTopic, record('S', 0, "QQ1ABC", "QQ1ABC", text("H")));
  for (int i = 0; i < 20; ++i) {
    auto r = fetch(2, "T1", "HEARD");
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->size(), 3000u);
    EXPECT_EQ(r->data()[1], 'H');
    if (i == 0) {
      EXPECT_STREQ(reinterpret_cast<const char*>(r->data() + 2), "QQ2XY");
      EXPECT_EQ(r->data()[13] | (r->data()[14] << 8), 1000);
      EXPECT_EQ(r->data()[17] | (r->data()[18] << 8), 2000);
    } else {
      EXPECT_EQ(r->data()[2], ' ');  // an empty entry
    }
  }
  EXPECT_FALSE(fetch(2, "T1", "HEARD"));
  EXPECT_FALSE(fetch(2, "T1", "INFODATA"));  // an empty queue gives no data
}

TEST_F(DdeServerTest, APokeOnADataConversationIsAlwaysACallsign) {
  ASSERT_TRUE(open(1, kHumanTopic));
  poke(1, kHumanTopic, record('X', 0, "", "", text("T1")));
  ASSERT_TRUE(open(2, "T1"));
  // A connection record poked here is taken for a callsign: nothing is
  // sent, and the text up to its first NUL ("M") becomes the callsign.
  poke(2, "T1", record('M', 0, "QQ1ABC", "CQ", text("hi")));
  EXPECT_EQ(txCount(0), 0u);
  EXPECT_STREQ(k->clients().at(client(2)).callsign, "M");
}

TEST_F(DdeServerTest, ACallsignAnotherClientHoldsIsRefusedInTheAnswer) {
  ASSERT_TRUE(open(1, kHumanTopic));
  poke(1, kHumanTopic, record('X', 0, "", "", text("T1")));
  poke(1, kHumanTopic, record('X', 0, "", "", text("T2")));
  ASSERT_TRUE(open(2, "T1"));
  ASSERT_TRUE(open(3, "T2"));
  poke(2, "T1", text("QQ1ABC"));
  // The same callsign in other words is the same callsign; what an
  // address cannot hold is no callsign at all.
  for (const char* same : {"QQ1ABC", "qq1abc", "QQ1ABC-0"}) {
    const Bytes again = text(std::string(same) + '\0');
    EXPECT_FALSE(txn(Xtyp::Poke, 3, "T2", "INFODATA", &again).accepted) << same;
  }
  for (const char* bad : {"QQ1ABCZ", "QQ1AB-16", "QQ1AB-", "QQ 1AB", "#########", "-3"}) {
    const Bytes again = text(std::string(bad) + '\0');
    EXPECT_FALSE(txn(Xtyp::Poke, 3, "T2", "INFODATA", &again).accepted) << bad;
  }
  EXPECT_STREQ(k->clients().at(client(2)).callsign, "QQ1ABC");
  EXPECT_STREQ(k->clients().at(client(3)).callsign, kUnregisteredCall);
  // Said to the operator without a box that would stop the engine.
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_NE(k->lastNotice().find("not a callsign"), std::string::npos) << k->lastNotice();
}

TEST_F(DdeServerTest, RecordsThatDoNotHoldTogetherAreIgnored) {
  ASSERT_TRUE(open(1, kHumanTopic));
  Bytes longCall = record('M', 0, "QQ1ABC", "CQ", text("x"));
  std::memset(&longCall[2], 'A', 10);
  Bytes lying = record('M', 0, "QQ1ABC", "CQ", text("abc"));
  lying[22] = 200;
  Bytes nineDigis = text("\x09");
  nineDigis.resize(1 + 90 + 1, 0);
  Bytes shortDigis = text("\x02");
  shortDigis.resize(1 + 15, 0);
  Bytes digiNoNul = text(
      "\x01"
      "ABCDEFGHIJ"
      "x");
  Bytes connectNoNul = text(
      "V\x01"
      "ABCDEFGHIJ");
  // Refused, and answered so; what is addressed to no radio port, or is
  // of a kind the engine does not know, is ignored as before.
  struct Case {
    const char* what;
    Bytes rec;
    bool acked;
  } cases[] = {
      {"shorter than the header", Bytes(23, 'M'), false},
      {"data length beyond the poke", lying, false},
      {"own callsign without NUL", longCall, false},
      {"port not below the port count", record('M', 2, "QQ1ABC", "CQ", text("x")), true},
      {"raw frame on no port",
       record('K', 7, "", "",
              text("\x00"
                   "abc")),
       true},
      {"raw frame shorter than an AX.25 header", record('K', 0, "", "", text("\x00\x01")), false},
      {"unproto from what is no callsign", record('M', 0, "QQ1ABCDE", "CQ", text("x")), false},
      {"nine digipeaters", record('V', 0, "QQ1ABC", "CQ", nineDigis), false},
      {"digipeater list past the data", record('V', 0, "QQ1ABC", "CQ", shortDigis), false},
      {"digipeater field without NUL", record('V', 0, "QQ1ABC", "CQ", digiNoNul), false},
      {"connect via without NUL", record('S', 0, "QQ1ABC", "QQ2XY", connectNoNul), false},
      {"connect with PID but no PID byte", record('S', 0, "QQ1ABC", "QQ2XY", text("c")), false},
      {"connect for a callsign nobody registered", record('S', 0, "QQ1ABC", "QQ2XY", text("C")),
       false},
      {"empty link command", record('S', 0, "QQ1ABC", "QQ2XY", {}), false},
      {"unknown kind", record('Q', 0, "QQ1ABC", "QQ2XY", text("x")), true},
      {"topic without a name", record('X', 0, "", "", {}), false},
      {"topic name of 256 characters", record('X', 0, "", "", Bytes(256, 'T')), false},
      {"topic on a port that does not exist", record('X', 5, "", "", text("T9")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poke(1, kHumanTopic, c.rec, c.acked);
    EXPECT_EQ(txCount(0) + txCount(1), 0u) << c.what;
    EXPECT_EQ(k->clients().topicCount(), 1) << c.what;
    EXPECT_EQ(int(k->linkTable().count()), 0) << c.what;
  }
  // The same kinds, well formed, do their work.
  poke(1, kHumanTopic,
       record('K', 1, "\x7f\x7f", "",
              text("\x55"
                   "abcdefghijklmnop")));
  ASSERT_EQ(txCount(1), 1u);
  EXPECT_EQ(takeTx(1)[0], k->radioPort(1)->kissIdByte());
  Bytes two = text("\x02");
  for (const char* d : {"QQ3A", "QQ4B"}) {
    Bytes f(10, 0);
    std::memcpy(f.data(), d, std::strlen(d));
    two.insert(two.end(), f.begin(), f.end());
  }
  const Bytes tail = text("abcd");
  two.insert(two.end(), tail.begin(), tail.end());
  poke(1, kHumanTopic, record('V', 0, "QQ1ABC", "CQ", two));
  ASSERT_EQ(txCount(0), 1u);
  const Bytes via = takeTx(0);
  EXPECT_EQ(std::string(via.end() - 4, via.end()), "abcd");
}

TEST_F(DdeServerTest, WithoutRadioPortsEveryRecordIsIgnored) {
  TearDown();
  start(0);
  ASSERT_TRUE(open(1, kHumanTopic));
  for (char kind : {'X', 'M', 'D', 'K', 'S', 'V'})
    poke(1, kHumanTopic, record(kind, 0, "QQ1ABC", "CQ", text("T1")));
  EXPECT_EQ(k->clients().topicCount(), 1);
  EXPECT_FALSE(txn(Xtyp::Connect, 0, "T1").accepted);
  auto ports = txn(Xtyp::Request, 1, kHumanTopic, "PORTS").data;
  ASSERT_TRUE(ports);
  EXPECT_STREQ(reinterpret_cast<const char*>(ports->data()), "0;");
  EXPECT_EQ(ports->size(), 32u);
}

TEST_F(DdeServerTest, MonitorRawAndStatusRecordsAsTheirHandles) {
  ASSERT_TRUE(open(1, kHumanTopic));
  EXPECT_FALSE(fetch(1, kHumanTopic, "STATUSDATA"));  // nothing built yet
  EXPECT_TRUE(txn(Xtyp::AdvStart, 1, kHumanTopic, "KISSDATA").accepted);
  EXPECT_EQ(srv->rawAdvise(), 1);
  Bytes f = {0x00};
  uint8_t a[7];
  ax25::encodeCall("QQ2CD", a);
  f.insert(f.end(), a, a + 7);
  ax25::encodeCall("QQ1AB", a);
  a[6] |= 1;
  f.insert(f.end(), a, a + 7);
  f.push_back(0x03);
  f.push_back(0xF0);
  f.push_back('x');
  k->processFrame(f.data(), f.size(), 0, false);
  auto mon = fetch(1, kHumanTopic, "MONDATA");
  ASSERT_TRUE(mon);
  EXPECT_EQ(mon->size(), 3000u);
  EXPECT_EQ(mon->data()[1], 'U');
  const size_t n = mon->data()[2] | (mon->data()[3] << 8);
  const std::string line(reinterpret_cast<const char*>(mon->data() + 4));
  EXPECT_EQ(line.size(), n);
  EXPECT_EQ(line.substr(0, 22), " 1:Fm QQ1AB To QQ2CD <");
  auto raw = fetch(1, kHumanTopic, "KISSDATA");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 3000u);
  EXPECT_EQ(raw->data()[1], 'K');
  EXPECT_EQ(raw->data()[2], f.size() - 1);
  EXPECT_EQ(Bytes(raw->data() + 4, raw->data() + 4 + f.size()), f);
  // A notice in the client's status area: a 50-byte handle.
  k->notifyOwnCall(client(1), 0, "QQ2CD");
  auto st = fetch(1, kHumanTopic, "STATUSDATA");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size(), 50u);
  EXPECT_EQ(st->data()[1], 'C');
  EXPECT_STREQ(reinterpret_cast<const char*>(st->data() + 4),
               "*** DISCONNECTED With Station #########\r");
  // Another format, or an item without records, gives no data.
  EXPECT_FALSE(txn(Xtyp::AdvReq, 1, kHumanTopic, "MONDATA", nullptr, 2).handle());
  EXPECT_FALSE(fetch(1, kHumanTopic, "USERS"));
  // A conversation without a client record may not start loops.
  EXPECT_FALSE(txn(Xtyp::AdvStart, 99, kHumanTopic, "MONDATA").accepted);
}

TEST_F(DdeServerTest, TwoCopiesOfAProgramWithOneTopicNameKeepTheirOwnTopics) {
  ASSERT_TRUE(open(1, kHumanTopic));
  ASSERT_TRUE(open(3, kHumanTopic));
  poke(1, kHumanTopic, record('X', 0, "", "", text("KVXTERM DATA")));
  poke(3, kHumanTopic, record('X', 0, "", "", text("KVXTERM DATA")));
  ASSERT_TRUE(open(2, "KVXTERM DATA"));
  ASSERT_TRUE(open(4, "KVXTERM DATA"));
  const uint32_t t2 = k->clients().at(client(2)).topic;
  const uint32_t t4 = k->clients().at(client(4)).topic;
  EXPECT_NE(t2, t4);
  txn(Xtyp::Disconnect, 2, "KVXTERM DATA");
  ASSERT_EQ(k->clients().topicCount(), 2);
  EXPECT_EQ(k->clients().topicAt(1)->id, t4);
  EXPECT_TRUE(txn(Xtyp::Connect, 0, "KVXTERM DATA").accepted);
}

TEST_F(DdeServerTest, TheFullTablesRefuseCleanly) {
  // One conversation registers a few topics that nobody uses, no more.
  ASSERT_TRUE(open(1, kHumanTopic));
  for (int i = 0; i < kTopicsPerConversation; ++i)
    poke(1, kHumanTopic, record('X', 0, "", "", text("A" + std::to_string(i))));
  poke(1, kHumanTopic, record('X', 0, "", "", text("A9")), false);
  // 49 topics of clients fill the list of 50; the next one is refused.
  dde::Conv conv = 1;
  for (int i = kTopicsPerConversation; i < 49; ++i) {
    if (i % kTopicsPerConversation == 0) {
      ASSERT_TRUE(open(++conv, kHumanTopic));
    }
    poke(conv, kHumanTopic, record('X', 0, "", "", text("T" + std::to_string(i))));
  }
  EXPECT_EQ(k->clients().topicCount(), 50);
  ASSERT_TRUE(open(++conv, kHumanTopic));
  poke(conv, kHumanTopic, record('X', 0, "", "", text("T49")), false);
  EXPECT_EQ(k->clients().topicCount(), 50);
  EXPECT_FALSE(txn(Xtyp::Connect, 0, "T49").accepted);
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_NE(k->lastNotice().find("no more topics"), std::string::npos) << k->lastNotice();
  // 100 conversations fill the client table; the 101st is refused at once.
  while (k->clients().count() < 100) ASSERT_TRUE(open(++conv, kHumanTopic)) << conv;
  EXPECT_FALSE(txn(Xtyp::Connect, 0, kHumanTopic).accepted);
  EXPECT_EQ(k->clients().count(), 100);
}

TEST_F(DdeServerTest, TopicsNobodyUsesAreGivenBack) {
  // A data conversation refused for the full table: its topic goes.
  ASSERT_TRUE(open(1, kHumanTopic));
  poke(1, kHumanTopic, record('X', 0, "", "", text("LATE")));
  for (dde::Conv c = 2; k->clients().count() < kMaxClients; ++c) ASSERT_TRUE(open(c, kHumanTopic));
  EXPECT_FALSE(txn(Xtyp::Connect, 0, "LATE").accepted);
  EXPECT_EQ(k->clients().findTopic("LATE"), kNoTopic);
  for (dde::Conv c = 2; c <= kMaxClients; ++c) txn(Xtyp::Disconnect, c, kHumanTopic);
  // A program that registers topics and goes away without using them
  // gives them back, however often it comes: the list never fills.
  for (int round = 0; round < 60; ++round) {
    ASSERT_TRUE(open(200, kHumanTopic));
    poke(200, kHumanTopic, record('X', 0, "", "", text("KVXTERM DATA")));
    txn(Xtyp::Disconnect, 200, kHumanTopic);
  }
  EXPECT_EQ(k->clients().topicCount(), 1);
  // One in use stays while its data conversation lives.
  ASSERT_TRUE(open(300, kHumanTopic));
  poke(300, kHumanTopic, record('X', 0, "", "", text("KVXTERM DATA")));
  ASSERT_TRUE(open(301, "KVXTERM DATA"));
  txn(Xtyp::Disconnect, 300, kHumanTopic);
  EXPECT_NE(k->clients().findTopic("KVXTERM DATA"), kNoTopic);
  txn(Xtyp::Disconnect, 301, "KVXTERM DATA");
  EXPECT_EQ(k->clients().topicCount(), 1);
}

TEST_F(DdeServerTest, RecordsWaitOnlyForAClientThatFetchesThem) {
  ASSERT_TRUE(open(1, kHumanTopic));
  poke(1, kHumanTopic, record('X', 0, "", "", text("T1")));
  ASSERT_TRUE(open(2, "T1"));
  poke(2, "T1", text("QQ1ABC"));
  // Without a HEARD loop a heard list is never fetched: nothing waits.
  for (int i = 0; i < 100; ++i) poke(1, kHumanTopic, record('S', 0, "QQ1ABC", "QQ1ABC", text("H")));
  EXPECT_FALSE(fetch(2, "T1", "HEARD"));
  // With the loop, a client that lets them pile up (here: nobody fetches)
  // is dropped once kMaxWaitingRecords wait, and nothing stays for it.
  ASSERT_TRUE(txn(Xtyp::AdvStart, 2, "T1", "HEARD").accepted);
  for (int i = 0; i < 4; ++i) poke(1, kHumanTopic, record('S', 0, "QQ1ABC", "QQ1ABC", text("H")));
  EXPECT_NE(k->lastNotice().find("lets its records pile up"), std::string::npos) << k->lastNotice();
  EXPECT_FALSE(fetch(2, "T1", "HEARD"));
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(DdeServerTest, ACriticalErrorIsTold) {
  dde::Transaction t;
  t.type = Xtyp::Error;
  t.error = dde::Error::NoResources;
  srv->onTransaction(t);
  // Told, without a box that would stop the engine until it is answered.
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(k->lastNotice(), "A critical DDE error has occured.");
}

}  // namespace
}  // namespace kvx
