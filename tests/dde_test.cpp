// The engine's local client interface with real clients: a running kvxpe
// with a fake TNC, clients that follow the engine's order of calls, and
// the kvxdde tool.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "common/platform/dde.h"
#include "common/platform/dde_wire.h"
#include "engine/core/ax25_codec.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kService = "QQ0KVX Packet Engine Server";
constexpr const char* kHuman = "QQ0KVX HUMAN";

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// An AX.25 frame as a station sends it: KISS command byte, addresses with
// the command/response bits, control, and for I frames PID and info.
Bytes stationFrame(const std::string& to, const std::string& from, uint8_t control, bool command,
                   const std::string& info = "", bool withPid = false) {
  Bytes f{0x00};
  uint8_t a[7];
  ax25::encodeCall(to.c_str(), a);
  if (command) a[6] |= 0x80;
  f.insert(f.end(), a, a + 7);
  ax25::encodeCall(from.c_str(), a);
  if (!command) a[6] |= 0x80;
  a[6] |= 1;
  f.insert(f.end(), a, a + 7);
  f.push_back(control);
  if (withPid) f.push_back(0xF0);
  f.insert(f.end(), info.begin(), info.end());
  return f;
}

// One engine record as a client got it.
struct Got {
  dde::Conv conv;
  std::string item;
  Bytes bytes;
  char kind() const { return bytes.size() > 1 ? char(bytes[1]) : 0; }
  std::string body(size_t at) const {
    const size_t n = bytes.size() > 3 ? size_t(bytes[2] | (bytes[3] << 8)) : 0;
    if (at >= bytes.size()) return {};
    return std::string(reinterpret_cast<const char*>(bytes.data() + at),
                       std::min(n, bytes.size() - at));
  }
};

// A client program: its conversations in the engine's order of calls.
class Client {
 public:
  explicit Client(const std::string& dir) {
    inst.setDirectory(dir);
    service_ = inst.createString(kService);
    infodata_ = inst.createString("INFODATA");
  }
  dde::Hsz h(const std::string& s) { return inst.createString(s); }

  // The monitor conversation, optionally with its MONDATA loop.
  bool openMonitor(bool advise = true) {
    mon = inst.connect(service_, h(kHuman), 3000);
    return mon && (!advise || inst.adviseStart(mon, h("MONDATA"), 3000).ok);
  }
  // A topic of its own.
  void registerTopic(const std::string& topic) { ASSERT_TRUE(send('X', 0, "", "", text(topic))); }
  // The data conversation, the callsign, the loops.
  bool openData(const std::string& topic, const std::string& call) {
    data = inst.connect(service_, h(topic), 3000);
    if (!data || !inst.adviseStart(data, infodata_, 3000).ok) return false;
    if (!inst.poke(data, infodata_, call.c_str(), call.size() + 1, 1000).ok) return false;
    return inst.adviseStart(data, h("STATUSDATA"), 3000).ok &&
           inst.adviseStart(data, h("HEARD"), 3000).ok;
  }
  // The port list.
  std::optional<dde::DataHandle> ports() {
    dde::Result r = inst.request(mon, h("PORTS"), 5000);
    return r.ok ? r.data : std::nullopt;
  }
  // A connection record on the monitor conversation.
  bool send(char kind, int port, const std::string& own, const std::string& other, const Bytes& d) {
    Bytes r(24 + d.size() + 1, 0);
    r[0] = uint8_t(kind);
    r[1] = uint8_t(port);
    std::memcpy(&r[2], own.data(), std::min<size_t>(own.size(), 9));
    std::memcpy(&r[12], other.data(), std::min<size_t>(other.size(), 9));
    r[22] = uint8_t(d.size());
    r[23] = uint8_t(d.size() >> 8);
    std::copy(d.begin(), d.end(), r.begin() + 24);
    return inst.poke(mon, infodata_, r.data(), r.size(), 1000).ok;
  }

  std::vector<Got> of(const std::string& item) const {
    std::vector<Got> out;
    for (const Got& g : got)
      if (g.item == item) out.push_back(g);
    return out;
  }

  std::vector<Got> got;
  dde::Instance inst{[this](const dde::Transaction& t) {
    if (t.type == dde::Xtyp::AdvData && t.data)
      got.push_back({t.conv, inst.queryString(t.item), t.data->bytes()});
    if (t.type == dde::Xtyp::Disconnect) ++disconnects;
    return dde::Answer::yes();
  }};
  dde::Conv mon = 0, data = 0;
  int disconnects = 0;

 private:
  dde::Hsz service_ = 0, infodata_ = 0;
};

// Runs every client's instance until pred holds or ms pass.
bool pump(const std::vector<Client*>& clients, int ms, const std::function<bool()>& pred) {
  return test::waitFor(ms, [&] {
    std::vector<pollfd> fds;
    for (Client* c : clients) fds.push_back({c->inst.fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 5);
    for (Client* c : clients) c->inst.dispatch();
    return pred();
  });
}

class DdeInterface : public testing::Test {
 protected:
  void start(int ports) {
    std::string ini =
        "[MAIN]\nPORTS=" + std::to_string(ports) + "\n[COMPORTS]\nCOM1=" + tnc.device() + "\n";
    work.write("KVXPE.INI", ini);
    work.write("port0.ini", "[TNC]\nTYPE=KPC3\n[COMMUNICATION]\nPORT=COM1\n");
    engine = test::startEngine(work.path(), runtime.path());
    ASSERT_TRUE(test::engineReady(*engine)) << engine->err();
    const std::string sock = dir() + "/" + dde::wire::fileNameOf(kService);
    EXPECT_EQ(::access(sock.c_str(), F_OK), 0);
    // What the port sends at start is all on the line before the test looks.
    ASSERT_TRUE(test::waitFor(15000, [&] { return ports == 0 || tnc.frames().size() >= 6; }))
        << tnc.frames().size() << " frames on the line: " << engine->err();
    tnc.clearReceived();
  }
  void TearDown() override {
    if (engine) {
      EXPECT_EQ(engine->stop(SIGTERM, 10000), 0) << engine->err();
    }
  }
  std::string dir() const { return runtime.path() + "/kvx"; }
  void feed(const Bytes& frame) { tnc.feed(test::kissFrame(frame)); }
  // The next frame the engine sends on the line.
  Bytes nextTncFrame(int ms = 5000) {
    Bytes f;
    test::waitFor(ms, [&] {
      auto all = tnc.frames();
      if (all.empty()) return false;
      f = all.front();
      return true;
    });
    tnc.clearReceived();
    return f;
  }

  test::TempDir work, runtime;
  test::FakeTnc tnc;
  std::unique_ptr<test::Process> engine;
};

TEST_F(DdeInterface, TheOrderOfCallsMonitorLinesUnprotoAndHeardList) {
  start(1);
  Client a(dir()), b(dir());
  ASSERT_TRUE(a.openMonitor());
  a.registerTopic("KVXTEST A");
  ASSERT_TRUE(a.openData("KVXTEST A", "QQ1AB"));
  ASSERT_TRUE(b.openMonitor());
  auto ports = a.ports();
  ASSERT_TRUE(ports);
  const std::string list = "1;Port1 with KPC3 On COM1 ;";
  EXPECT_STREQ(reinterpret_cast<const char*>(ports->data()), list.c_str());
  EXPECT_EQ(ports->size(), list.size() + 30);

  // A frame heard: both monitor conversations get its record.
  feed(test::uiFrame("CQ", "QQ2CD", "hello"));
  ASSERT_TRUE(pump({&a, &b}, 5000,
                   [&] { return a.of("MONDATA").size() == 1 && b.of("MONDATA").size() == 1; }));
  for (Client* c : {&a, &b}) {
    const Got m = c->of("MONDATA")[0];
    EXPECT_EQ(m.bytes.size(), 3000u);
    EXPECT_EQ(m.kind(), 'U');
    EXPECT_EQ(m.body(4).substr(0, 32), " 1:Fm QQ2CD To CQ <UI pid=F0 Len");
    EXPECT_NE(m.body(4).find("\rhello\r"), std::string::npos);
  }
  // Unproto text goes on the air; its echo is a 'T' line for both.
  ASSERT_TRUE(a.send('M', 0, "QQ1AB", "BEACON", text("test\r")));
  Bytes want = test::uiFrame("BEACON", "QQ1AB", "test\r");
  want[7] = 0x60;  // the engine's UI frames carry no command bit
  EXPECT_EQ(nextTncFrame(), want);
  ASSERT_TRUE(pump({&a, &b}, 5000, [&] { return b.of("MONDATA").size() == 2; }));
  EXPECT_EQ(b.of("MONDATA")[1].kind(), 'T');

  // The heard list: 20 records on a's data conversation, nothing for b.
  ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ1AB", text("H")));
  ASSERT_TRUE(pump({&a, &b}, 5000, [&] { return a.of("HEARD").size() == 20; }));
  const std::vector<Got> heard = a.of("HEARD");
  EXPECT_EQ(heard[0].conv, a.data);
  EXPECT_STREQ(reinterpret_cast<const char*>(heard[0].bytes.data() + 2), "QQ2CD");
  for (size_t i = 1; i < heard.size(); ++i) EXPECT_EQ(heard[i].bytes[2], ' ');
  EXPECT_TRUE(b.of("HEARD").empty());
  EXPECT_TRUE(a.of("INFODATA").empty());

  // A peer that talks nonsense is dropped; the others carry on.
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir() + "/" + kService;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(raw, "\xff\xff\xff\x7f garbage", 12, MSG_NOSIGNAL), 12);
  char buf[16];
  EXPECT_LE(::recv(raw, buf, sizeof buf, 0), 0);
  ::close(raw);
  EXPECT_TRUE(b.ports());
  EXPECT_EQ(a.disconnects + b.disconnects, 0);
}

TEST_F(DdeInterface, AConnectionWithDataBothWays) {
  start(1);
  Client a(dir()), shadow(dir());
  ASSERT_TRUE(a.openMonitor(false));
  a.registerTopic("KVXTEST A");
  ASSERT_TRUE(a.openData("KVXTEST A", "QQ1AB"));
  // A second conversation on a's topic, with its own INFODATA loop: it
  // fetches from its own empty queue and gets no data.
  ASSERT_TRUE(shadow.openMonitor(false));
  shadow.data = shadow.inst.connect(shadow.h(kService), shadow.h("KVXTEST A"), 3000);
  ASSERT_NE(shadow.data, 0u);
  ASSERT_TRUE(shadow.inst.adviseStart(shadow.data, shadow.h("INFODATA"), 3000).ok);

  ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ2CD", text("C")));
  Bytes sabm = nextTncFrame();
  ASSERT_GE(sabm.size(), 16u);
  EXPECT_EQ(sabm[15], ax25::kSABM | ax25::kPF);
  feed(stationFrame("QQ1AB", "QQ2CD", ax25::kUA | ax25::kPF, false));
  ASSERT_TRUE(pump({&a, &shadow}, 5000, [&] { return a.of("STATUSDATA").size() == 1; }));
  EXPECT_EQ(a.of("STATUSDATA")[0].bytes.size(), 50u);
  EXPECT_EQ(a.of("STATUSDATA")[0].body(4), "*** CONNECTED With Station QQ2CD\r");

  ASSERT_TRUE(a.send('D', 0, "QQ1AB", "QQ2CD", text("hello\r")));
  Bytes i = nextTncFrame();
  ASSERT_GE(i.size(), 17u);
  EXPECT_EQ(i[15] & 1, 0);  // an I frame
  EXPECT_EQ(std::string(i.begin() + 17, i.end()), "hello\r");

  // N(S) 0, N(R) 1: the station answers and acknowledges.
  feed(stationFrame("QQ1AB", "QQ2CD", uint8_t(1 << 5), true, "world\r", true));
  ASSERT_TRUE(pump({&a, &shadow}, 5000, [&] { return a.of("INFODATA").size() == 1; }));
  const Got d = a.of("INFODATA")[0];
  EXPECT_EQ(d.bytes.size(), 3000u);
  EXPECT_EQ(d.kind(), 'D');
  EXPECT_STREQ(reinterpret_cast<const char*>(d.bytes.data() + 4), "QQ2CD");
  EXPECT_EQ(d.body(15), "world\r");

  ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ2CD", text("D")));
  Bytes disc;
  ASSERT_TRUE(test::waitFor(5000, [&] {
    for (const Bytes& f : tnc.frames())
      if (f.size() >= 16 && f[15] == (ax25::kDISC | ax25::kPF)) return true;
    return false;
  }));
  feed(stationFrame("QQ1AB", "QQ2CD", ax25::kUA | ax25::kPF, false));
  ASSERT_TRUE(pump({&a, &shadow}, 5000, [&] { return a.of("STATUSDATA").size() == 2; }));
  EXPECT_EQ(a.of("STATUSDATA")[1].body(4), "*** DISCONNECTED From Station QQ2CD\r");
  EXPECT_TRUE(shadow.of("INFODATA").empty());
}

TEST_F(DdeInterface, WithoutPortsEveryRecordIsIgnoredTheRegistrationToo) {
  start(0);
  Client a(dir());
  ASSERT_TRUE(a.openMonitor());
  ASSERT_TRUE(a.send('X', 0, "", "", text("KVXTEST A")));  // acknowledged, and ignored
  dde::Hsz topic = a.h("KVXTEST A");
  EXPECT_EQ(a.inst.connect(a.h(kService), topic, 3000), 0u);
  auto ports = a.ports();
  ASSERT_TRUE(ports);
  EXPECT_STREQ(reinterpret_cast<const char*>(ports->data()), "0;");
  EXPECT_EQ(ports->size(), 32u);
}

TEST_F(DdeInterface, ManyClientsMonitorWhileFramesFlowAndTheFullTablesRefuse) {
  start(1);
  // 49 clients with topics of their own (the topic list holds 50 with the
  // monitor topic): 98 client records, each monitoring.
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Client*> all;
  for (int i = 0; i < 49; ++i) {
    clients.push_back(std::make_unique<Client>(dir()));
    Client& c = *clients.back();
    ASSERT_TRUE(c.openMonitor()) << i;
    c.registerTopic("KVXTEST " + std::to_string(i));
    ASSERT_TRUE(c.openData("KVXTEST " + std::to_string(i), "QQ" + std::to_string(i) + "A")) << i;
    all.push_back(&c);
  }
  // The 99th record: a monitor that asks for a 51st topic in vain, and is
  // told so in the answer.
  clients.push_back(std::make_unique<Client>(dir()));
  Client& late = *clients.back();
  ASSERT_TRUE(late.openMonitor());
  EXPECT_FALSE(late.send('X', 0, "", "", text("KVXTEST LATE")));
  EXPECT_EQ(late.inst.connect(late.h(kService), late.h("KVXTEST LATE"), 3000), 0u);
  EXPECT_TRUE(engine->waitErr("no more topics can be registered", 5000));
  all.push_back(&late);
  // The 100th record; the 101st conversation is refused.
  clients.push_back(std::make_unique<Client>(dir()));
  ASSERT_TRUE(clients.back()->openMonitor());
  all.push_back(clients.back().get());
  Client refused(dir());
  EXPECT_FALSE(refused.openMonitor());
  EXPECT_EQ(refused.inst.lastError(), dde::Error::NoConversation);

  const int frames = 40;
  for (int n = 0; n < frames; ++n) feed(test::uiFrame("CQ", "QQ9ZZ", "frame " + std::to_string(n)));
  ASSERT_TRUE(pump(all, 20000, [&] {
    for (Client* c : all)
      if (c->of("MONDATA").size() < size_t(frames)) return false;
    return true;
  }));
  for (Client* c : all) {
    const std::vector<Got> m = c->of("MONDATA");
    ASSERT_EQ(m.size(), size_t(frames));
    for (int n = 0; n < frames; ++n) {
      const std::string want = "\rframe " + std::to_string(n) + "\r";
      ASSERT_NE(m[size_t(n)].body(4).find(want), std::string::npos) << n;
    }
  }
  // A client that leaves frees its records: a new one gets in.
  clients.front().reset();
  all.erase(all.begin());
  EXPECT_TRUE(test::waitFor(5000, [&] { return refused.openMonitor(); }));
}

TEST_F(DdeInterface, TheCommandLineClient) {
  start(1);
  const std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", runtime.path()}};
  auto run = [&](const std::vector<std::string>& args) {
    auto p = std::make_unique<test::Process>("kvxdde", args, work.path(), env);
    EXPECT_EQ(p->wait(10000), 0) << p->err();
    return p;
  };
  // The pipes are read by a thread of the helper: wait for the text.
  EXPECT_TRUE(run({"--help"})->waitOut("Usage: kvxdde", 2000));
  auto ports = run({"ports"});
  // Each port with the device it uses beside it.
  EXPECT_TRUE(ports->waitOut("baud]\n", 2000));
  EXPECT_EQ(ports->out(),
            "1 radio port\nPort1 with KPC3 On COM1   [COM1 = " + tnc.device() + " at 9600 baud]\n");

  test::Process monitor("kvxdde", {"monitor", "--kiss"}, work.path(), env);
  // The monitor is up once the engine counts its conversation: a frame fed
  // before would pass unseen, so feed until one shows.
  ASSERT_TRUE(test::waitFor(10000, [&] {
    feed(test::uiFrame("CQ", "QQ2CD", "hello"));
    return monitor.waitOut("hello", 200);
  })) << monitor.err();
  EXPECT_NE(monitor.out().find(" 1:Fm QQ2CD To CQ <UI pid=F0 Len=5 >["), std::string::npos);
  // The raw frame from its KISS id byte: 00, then CQ shifted.
  EXPECT_NE(monitor.out().find(" 1:KISS 00 86 A2 40 40 40 40"), std::string::npos);

  tnc.clearReceived();
  run({"unproto", "--from", "qq1ab", "--to", "ID", "hi", "there"});
  Bytes want = test::uiFrame("ID", "QQ1AB", "hi there\r");
  want[7] = 0x60;
  EXPECT_EQ(nextTncFrame(), want);
  EXPECT_TRUE(monitor.waitOut("Fm QQ1AB To ID", 5000));

  EXPECT_TRUE(run({"heard", "--call", "QQ3EF"})->waitOut("QQ2CD", 2000));

  // A chat: the fake TNC plays the station.
  test::Process chat("kvxdde", {"connect", "--call", "QQ1AB", "QQ2CD"}, work.path(), env);
  Bytes sabm = nextTncFrame(10000);
  ASSERT_GE(sabm.size(), 16u) << chat.err();
  EXPECT_EQ(sabm[15], ax25::kSABM | ax25::kPF);
  feed(stationFrame("QQ1AB", "QQ2CD", ax25::kUA | ax25::kPF, false));
  ASSERT_TRUE(chat.waitOut("*** CONNECTED With Station QQ2CD\n", 5000)) << chat.err();
  chat.input("hello\n");
  Bytes i = nextTncFrame();
  ASSERT_GE(i.size(), 17u);
  EXPECT_EQ(std::string(i.begin() + 17, i.end()), "hello\r");
  feed(stationFrame("QQ1AB", "QQ2CD", uint8_t(1 << 5), true, "world\r", true));
  EXPECT_TRUE(chat.waitOut("world\n", 5000));
  chat.closeInput();
  ASSERT_TRUE(test::waitFor(5000, [&] {
    for (const Bytes& f : tnc.frames())
      if (f.size() >= 16 && f[15] == (ax25::kDISC | ax25::kPF)) return true;
    return false;
  }));
  feed(stationFrame("QQ1AB", "QQ2CD", ax25::kUA | ax25::kPF, false));
  EXPECT_EQ(chat.wait(5000), 0) << chat.err();
  EXPECT_TRUE(chat.waitOut("*** DISCONNECTED From Station QQ2CD", 2000));
  EXPECT_EQ(monitor.stop(SIGTERM, 5000), 128 + SIGTERM);
}

// What kvxdde does for a client that misbehaves or goes: a callsign the
// engine refuses is reported, an interrupted chat disconnects first, and
// the links of a client killed outright are ended by the engine.
TEST_F(DdeInterface, KvxddeIsRefusedInterruptedOrKilledAndTheStationHearsADisc) {
  start(1);
  const std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", runtime.path()}};
  auto discs = [&] {
    size_t n = 0;
    for (const Bytes& f : tnc.frames())
      if (f.size() >= 16 && f[15] == (ax25::kDISC | ax25::kPF)) ++n;
    return n;
  };
  Client holder(dir());
  ASSERT_TRUE(holder.openMonitor(false));
  holder.registerTopic("KVXTEST H");
  ASSERT_TRUE(holder.openData("KVXTEST H", "QQ1AB"));

  // Refused: said, and nothing goes on the air.
  test::Process refused("kvxdde", {"connect", "--call", "qq1ab", "QQ2CD"}, work.path(), env);
  EXPECT_EQ(refused.wait(10000), 1);
  EXPECT_TRUE(refused.waitErr(
      "the engine refused the callsign QQ1AB: another client of the engine uses it", 2000))
      << refused.err();
  EXPECT_TRUE(tnc.frames().empty());

  // Interrupted while connected: kvxdde disconnects, then ends.
  test::Process chat("kvxdde", {"connect", "--call", "QQ3EF", "QQ2CD"}, work.path(), env);
  Bytes sabm = nextTncFrame(10000);
  ASSERT_GE(sabm.size(), 16u) << chat.err();
  feed(stationFrame("QQ3EF", "QQ2CD", ax25::kUA | ax25::kPF, false));
  ASSERT_TRUE(chat.waitOut("*** CONNECTED With Station QQ2CD\n", 5000)) << chat.err();
  ::kill(chat.pid(), SIGTERM);
  ASSERT_TRUE(test::waitFor(5000, [&] { return discs() == 1; })) << chat.err();
  feed(stationFrame("QQ3EF", "QQ2CD", ax25::kDM | ax25::kPF, false));
  EXPECT_GE(chat.wait(10000), 0) << chat.err();
  EXPECT_TRUE(chat.waitOut("*** DISCONNECTED", 2000)) << chat.out();
  tnc.clearReceived();

  // Killed: the engine ends its link as a disconnect request would.
  test::Process killed("kvxdde", {"connect", "--call", "QQ4GH", "QQ5IJ"}, work.path(), env);
  sabm = nextTncFrame(10000);
  ASSERT_GE(sabm.size(), 16u) << killed.err();
  feed(stationFrame("QQ4GH", "QQ5IJ", ax25::kUA | ax25::kPF, false));
  ASSERT_TRUE(killed.waitOut("*** CONNECTED With Station QQ5IJ\n", 5000)) << killed.err();
  killed.stop(SIGKILL, 5000);
  EXPECT_TRUE(test::waitFor(10000, [&] { return discs() == 1; })) << engine->err();
  feed(stationFrame("QQ4GH", "QQ5IJ", ax25::kUA | ax25::kPF, false));
  // The callsign holder was never disturbed.
  EXPECT_EQ(holder.disconnects, 0);
}

// A local client that stops reading its advise loops is dropped with a
// line on stderr once a bounded backlog waits for it; the others carry on.
TEST_F(DdeInterface, AClientThatStopsReadingIsDroppedAndSaidSo) {
  start(1);
  Client a(dir());
  ASSERT_TRUE(a.openMonitor());
  // A raw client: its conversation and loops, then it reads nothing more.
  const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir() + "/" + dde::wire::fileNameOf(kService);
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Bytes out;
  using dde::wire::FrameType;
  dde::wire::encode(out, FrameType::Connect, 0, 0, 1, kHuman, kService, false, nullptr, 0);
  dde::wire::encode(out, FrameType::AdvStart, 0, dde::kTextFormat, 2, "MONDATA", "", false, nullptr,
                    0);
  dde::wire::encode(out, FrameType::AdvStart, 0, dde::kTextFormat, 3, "KISSDATA", "", false,
                    nullptr, 0);
  ASSERT_EQ(::send(raw, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));
  // Frames heard, each a monitor and a raw-frame record of 2.7 kB, until
  // the backlog passes the bound.
  const Bytes heard = test::uiFrame("CQ", "QQ8XY", std::string(2700, 'b'));
  int fed = 0;
  const bool dropped = pump({&a}, 120000, [&] {
    for (int i = 0; i < 4; ++i, ++fed) feed(heard);
    return engine->err().find("stopped reading what the engine sent it") != std::string::npos;
  });
  ASSERT_TRUE(dropped) << fed << " frames: " << engine->err();
  // The engine ended the raw client's conversation.
  char buf[65536];
  EXPECT_TRUE(test::waitFor(5000, [&] {
    const ssize_t r = ::recv(raw, buf, sizeof buf, MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
  }));
  ::close(raw);
  // The well-behaved one got every line, and gets the next.
  feed(test::uiFrame("CQ", "QQ8XY", "after"));
  ASSERT_TRUE(pump({&a}, 10000, [&] { return a.of("MONDATA").size() == size_t(fed) + 1; }))
      << a.of("MONDATA").size() << " of " << fed + 1;
  EXPECT_NE(a.of("MONDATA").back().body(4).find("\rafter\r"), std::string::npos);
  EXPECT_EQ(a.disconnects, 0);
}

// The resident memory of a process, in kB (0 when it cannot be read).
long residentKb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// Records are kept only for a client with the advise loop that fetches
// them: a thousand heard lists for a data conversation without loops
// leave nothing behind.
TEST_F(DdeInterface, RecordsNobodyFetchesAreNotKept) {
  start(1);
  Client a(dir());
  ASSERT_TRUE(a.openMonitor(false));
  a.registerTopic("KVXTEST A");
  a.data = a.inst.connect(a.h(kService), a.h("KVXTEST A"), 3000);
  ASSERT_NE(a.data, 0u);
  ASSERT_TRUE(a.inst.poke(a.data, a.h("INFODATA"), "QQ1AB", 6, 1000).ok);
  ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ1AB", text("H")));
  const long before = residentKb(engine->pid());
  ASSERT_GT(before, 0);
  // 20 000 records of 3000 bytes, were they kept.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ1AB", text("H"))) << i;
  EXPECT_LT(residentKb(engine->pid()) - before, 10 * 1024);
  // With its loop the client gets each list whole.
  ASSERT_TRUE(a.inst.adviseStart(a.data, a.h("HEARD"), 3000).ok);
  ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ1AB", text("H")));
  EXPECT_TRUE(pump({&a}, 5000, [&] { return a.of("HEARD").size() == 20; }));
}

// Topics registered for conversations the engine then refused (its client
// table is full) are given back: the topic list never fills with them.
TEST_F(DdeInterface, TopicsOfRefusedConversationsAreGivenBack) {
  start(1);
  Client many(dir());
  const dde::Hsz service = many.h(kService), human = many.h(kHuman);
  std::vector<dde::Conv> convs;
  for (int i = 0; i < 100; ++i) {
    convs.push_back(many.inst.connect(service, human, 3000));
    ASSERT_NE(convs.back(), 0u) << i;
  }
  many.mon = convs.front();
  // Sixty times as many as the list holds: each registration is taken,
  // its conversation refused.
  for (int i = 0; i < 60; ++i) {
    const std::string topic = "KVXTEST " + std::to_string(i);
    ASSERT_TRUE(many.send('X', 0, "", "", text(topic))) << i;
    EXPECT_EQ(many.inst.connect(service, many.h(topic), 3000), 0u) << i;
  }
  // A place comes free: a data conversation on a new topic is had.
  many.inst.disconnect(convs.back());
  ASSERT_TRUE(many.send('X', 0, "", "", text("KVXTEST LAST")));
  EXPECT_TRUE(test::waitFor(5000, [&] {
    many.inst.dispatch();
    return many.inst.connect(service, many.h("KVXTEST LAST"), 3000) != 0;
  }));
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// Two engines on one simulated channel, a client on each: a connection
// from one client to the other with data both ways.
TEST(DdeOverTheAir, TwoClientsOfTwoEnginesTalk) {
  test::TempDir simDir, workA, workB, runA, runB;
  test::Process sim("kvxsim",
                    {"--ptys", "2", "--bitrate", "9600", "--paths", "tncs.txt", "--monitor"},
                    simDir.path());
  std::vector<std::string> paths;
  ASSERT_TRUE(test::waitFor(10000, [&] {
    if (!simDir.exists("tncs.txt")) return false;
    paths.clear();
    std::string all = simDir.read("tncs.txt"), line;
    for (char c : all) {
      if (c == '\n') {
        if (!line.empty()) paths.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return paths.size() == 2;
  })) << sim.err();

  std::vector<std::unique_ptr<test::Process>> engines;
  for (int e = 0; e < 2; ++e) {
    test::TempDir& work = e == 0 ? workA : workB;
    work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + paths[size_t(e)] + "\n");
    work.write("port0.ini", "[TNC]\nTYPE=KPC3\n[COMMUNICATION]\nPORT=COM1\n");
    engines.push_back(test::startEngine(work.path(), (e == 0 ? runA : runB).path()));
  }
  for (auto& e : engines) ASSERT_TRUE(test::engineReady(*e)) << e->err();
  Client a(runA.path() + "/kvx"), b(runB.path() + "/kvx");
  ASSERT_TRUE(a.openMonitor(false)) << engines[0]->err();
  ASSERT_TRUE(b.openMonitor(false)) << engines[1]->err();
  a.registerTopic("KVXTEST A");
  b.registerTopic("KVXTEST B");
  ASSERT_TRUE(a.openData("KVXTEST A", "QQ1AB"));
  ASSERT_TRUE(b.openData("KVXTEST B", "QQ2CD"));

  ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ2CD", text("C")));
  ASSERT_TRUE(
      pump({&a, &b}, 20000,
           [&] { return a.of("STATUSDATA").size() == 1 && b.of("STATUSDATA").size() == 1; }))
      << engines[0]->err() << engines[1]->err();
  EXPECT_EQ(a.of("STATUSDATA")[0].body(4), "*** CONNECTED With Station QQ2CD\r");
  EXPECT_EQ(b.of("STATUSDATA")[0].body(4), "*** CONNECTED To Station QQ1AB\r");

  // Turn by turn, as people chat: two engines that send at the same
  // moment collide on the channel.
  ASSERT_TRUE(a.send('D', 0, "QQ1AB", "QQ2CD", text("hello from a\r")));
  ASSERT_TRUE(pump({&a, &b}, 20000, [&] { return b.of("INFODATA").size() == 1; })) << sim.out();
  ASSERT_TRUE(b.send('D', 0, "QQ2CD", "QQ1AB", text("hello from b\r")));
  ASSERT_TRUE(pump({&a, &b}, 20000, [&] { return a.of("INFODATA").size() == 1; })) << sim.out();
  const Got atB = b.of("INFODATA")[0], atA = a.of("INFODATA")[0];
  EXPECT_STREQ(reinterpret_cast<const char*>(atB.bytes.data() + 4), "QQ1AB");
  EXPECT_EQ(atB.body(15), "hello from a\r");
  EXPECT_STREQ(reinterpret_cast<const char*>(atA.bytes.data() + 4), "QQ2CD");
  EXPECT_EQ(atA.body(15), "hello from b\r");

  ASSERT_TRUE(a.send('S', 0, "QQ1AB", "QQ2CD", text("D")));
  ASSERT_TRUE(pump({&a, &b}, 20000, [&] {
    return a.of("STATUSDATA").size() == 2 && b.of("STATUSDATA").size() == 2;
  }));
  EXPECT_EQ(a.of("STATUSDATA")[1].body(4), "*** DISCONNECTED From Station QQ2CD\r");
  EXPECT_EQ(b.of("STATUSDATA")[1].body(4), "*** DISCONNECTED From Station QQ1AB\r");
  for (auto& e : engines) EXPECT_EQ(e->stop(SIGTERM, 10000), 0) << e->err();
  EXPECT_EQ(sim.stop(SIGTERM, 5000), 0);
}

}  // namespace
}  // namespace kvx
