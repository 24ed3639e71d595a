#include "engine/ports/card_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// A driver that answers every configuration with a given status and
// remembers what it was sent.
class FakeDriver : public CardDriver {
 public:
  explicit FakeDriver(int id) : id(id) {}
  bool configure(const uint8_t* in, size_t n, uint8_t out[10]) override {
    configs.emplace_back(in, in + n);
    if (!answers) return false;
    for (int i = 0; i < 10; ++i) out[i] = uint8_t(i ? 0 : status);
    return true;
  }
  Io write(const uint8_t*, size_t) override { return Io::Complete; }
  Io startRead(uint8_t*, size_t, size_t& got) override {
    got = 0;
    return Io::Pending;
  }
  bool waitRead(int) override { return false; }
  size_t readResult() const override { return 0; }
  bool broken() const override { return false; }
  std::string why() const override { return "the driver did not answer"; }

  int id;
  uint8_t status = 1;
  bool answers = true;
  std::vector<Bytes> configs;
};

// The engine around the set-up: ports made so far, drivers, messages.
class Host : public CardSetupHost {
 public:
  std::shared_ptr<CardDriver> openDriver(const CardFamily& f, std::string&) override {
    opens.push_back(f.device);
    if (!installed) return nullptr;
    auto d = std::make_shared<FakeDriver>(int(drivers.size()));
    d->status = status;
    d->answers = answers;
    drivers.push_back(d);
    return d;
  }
  bool portActive(int number, std::shared_ptr<CardDriver>& d) override {
    auto it = ports.find(number);
    if (it == ports.end() || !it->second.active) return false;
    d = it->second.driver;
    return true;
  }
  std::optional<std::string> readFile(const std::string&, size_t) override { return std::nullopt; }
  void show(const std::string& text, const std::string& reason) override {
    shown.push_back(text + (reason.empty() ? "" : " / " + reason));
  }
  std::string text(const SerialMessage& m) override { return m.key; }
  void setSecondPort(int port, int value) override { secondPortSet[port] = value; }

  // Sets up port n with settings s, as the engine makes its ports.
  CardSetup add(int n, const PortSettings& s) {
    CardSetup r = setUpCard(*cardFamily(s.kind), s, n, records, *this);
    ports[n] = r;
    return r;
  }
  FakeDriver& driver(const CardSetup& r) { return static_cast<FakeDriver&>(*r.driver); }

  bool installed = true;
  bool answers = true;
  uint8_t status = 1;
  FamilyRecords records;
  std::map<int, CardSetup> ports;
  std::vector<std::string> opens, shown;
  std::vector<std::shared_ptr<FakeDriver>> drivers;
  std::map<int, int> secondPortSet;
};

PortSettings card(PortKind kind, const char* comBase = "300") {
  PortSettings s;
  s.kind = kind;
  s.comBase = comBase;
  s.irq = 7;
  s.secondPort = 5;
  s.thirdPort = 6;
  s.forthPort = 7;
  return s;
}

TEST(CardSetup, DrsiPortsShareOneDriverAndEachSendsItsOwnConfiguration) {
  Host h;
  CardSetup a = h.add(0, card(PortKind::Drsi, "300"));
  CardSetup b = h.add(1, card(PortKind::Drsi, "380"));
  ASSERT_TRUE(a.active && b.active);
  EXPECT_TRUE(a.owner);
  EXPECT_FALSE(b.owner);  // the first port reads for both
  EXPECT_EQ(a.driver, b.driver);
  EXPECT_EQ(h.opens.size(), 1u);
  ASSERT_EQ(h.driver(a).configs.size(), 2u);
  EXPECT_EQ(h.driver(a).configs[0][0], 0x00);
  EXPECT_EQ(h.driver(a).configs[1][0], 0x80);  // COMBASE 380 of the second card
  // DRSI reads SECONDPORT only.
  EXPECT_EQ(a.secondPort, 5);
  EXPECT_EQ(a.thirdPort, 0);
  EXPECT_EQ(a.forthPort, 0);

  // Frames the driver marks for the second card reach the second port.
  struct Row {
    uint8_t byte;
    int port;
    uint8_t rewritten;
    bool drop;
  } rows[] = {{0x00, 0, 0x00, false}, {0x10, 0, 0x10, false}, {0x20, 1, 0x00, false},
              {0x30, 1, 0x10, false}, {0x40, 0, 0x40, true},  {0x70, 0, 0x70, true},
              {0x80, 0, 0x80, false}, {0xA0, 0, 0xA0, false}};
  for (const Row& r : rows) {
    Remapped m = remapReceived(PortKind::Drsi, r.byte, 0, h.records);
    EXPECT_EQ(m.drop, r.drop) << int(r.byte);
    if (r.drop) continue;
    EXPECT_EQ(m.port, r.port) << int(r.byte);
    EXPECT_EQ(m.firstByte, r.rewritten) << int(r.byte);
  }
}

TEST(CardSetup, FamiliesDifferAsTheirTableSays) {
  // A secondary DRSI port by DUALPORT: the main port's driver, no reads, no
  // configuration of its own.
  {
    Host h;
    CardSetup a = h.add(0, card(PortKind::Drsi));
    PortSettings s = card(PortKind::Drsi);
    s.serialPort = "disable";
    s.mainPort = 0;
    CardSetup b = h.add(1, s);
    EXPECT_TRUE(b.active && b.secondary && !b.owner);
    EXPECT_EQ(b.driver, a.driver);
    EXPECT_EQ(h.driver(a).configs.size(), 1u);
    EXPECT_EQ(h.records.of(PortKind::Drsi)->count, 1);
    s.mainPort = 2;  // a later port: nothing to share
    EXPECT_FALSE(h.add(3, s).active);
  }
  // A second OptoSCC port sends no configuration at all; it reads every
  // routing key.
  {
    Host h;
    CardSetup a = h.add(0, card(PortKind::OptoScc));
    CardSetup b = h.add(1, card(PortKind::OptoScc));
    EXPECT_TRUE(b.active && !b.owner);
    EXPECT_EQ(h.driver(a).configs.size(), 1u);
    EXPECT_EQ(b.forthPort, 7);
  }
  // BayCom: status 0 is success, and a second modem becomes the first
  // port's SECONDPORT; frames marked 16 go to it.
  {
    Host h;
    h.status = 0;
    CardSetup a = h.add(2, card(PortKind::BayCom, "2f8"));
    CardSetup b = h.add(4, card(PortKind::BayCom, "3f8"));
    EXPECT_TRUE(a.active && b.active && a.owner && !b.owner);
    EXPECT_EQ(h.secondPortSet, (std::map<int, int>{{2, 4}}));
    Remapped m = remapReceived(PortKind::BayCom, 0x10, 2, h.records);
    EXPECT_EQ(m.port, 4);
    EXPECT_EQ(m.firstByte, 0);
    EXPECT_EQ(remapReceived(PortKind::BayCom, 0x20, 2, h.records).port, 2);
    // The same status 0 from a DRSI driver means it is not installed.
    Host d;
    d.status = 0;
    EXPECT_FALSE(d.add(0, card(PortKind::Drsi)).active);
    EXPECT_EQ(d.shown, std::vector<std::string>{"NODRSI2"});
  }
  // Families that do not share open a driver for every port and own it;
  // the adapters' driver ports send no configuration.
  {
    Host h;
    h.status = 0;
    CardSetup a = h.add(0, card(PortKind::Qq5Mod));
    CardSetup b = h.add(1, card(PortKind::Qq5Mod));
    EXPECT_TRUE(a.owner && b.owner);
    EXPECT_NE(a.driver, b.driver);
    CardSetup c = h.add(255, card(PortKind::KvxDialup));
    EXPECT_TRUE(c.active && c.owner);
    EXPECT_TRUE(h.driver(c).configs.empty());
    EXPECT_EQ(h.opens, (std::vector<std::string>{"\\\\.\\KVXMOD.vxd", "\\\\.\\KVXMOD.vxd",
                                                 "\\\\.\\KVXDIAL.VXD"}));
  }
}

TEST(CardSetup, APortThatCannotBeSetUpSaysSoOnceAndStaysIdle) {
  struct Case {
    const char* what;
    std::function<void(Host&)> prepare;
    PortKind kind;
    int ports;  // of the family, one after the other
    std::vector<std::string> shown;
    int active;  // how many became active
  };
  const Case cases[] = {
      {"no driver for the family",
       [](Host& h) { h.installed = false; },
       PortKind::Drsi,
       2,
       {"NODRSI", "NODRSI"},
       0},
      {"a driver that does not answer",
       [](Host& h) { h.answers = false; },
       PortKind::Uscc,
       1,
       {"NOANSWER / the driver did not answer"},
       0},
      {"a sixth port of one family", [](Host&) {}, PortKind::Drsi, 6, {"DRSIFAMILYFULL"}, 5},
      {"a YAM modem without its configuration file",
       [](Host& h) { h.status = 0; },
       PortKind::Yam,
       1,
       {"YAM1111.MCSYAM4"},
       0},
      {"a PSA card at 4800 baud", [](Host& h) { h.status = 0; }, PortKind::Psa, 1, {"PSABAUD"}, 0},
      {"a card the driver cannot find",
       [](Host& h) { h.status = 2; },
       PortKind::PetScc,
       1,
       {"NOPSCC3"},
       0},
  };
  for (const Case& c : cases) {
    Host h;
    c.prepare(h);
    int active = 0;
    for (int n = 0; n < c.ports; ++n) {
      PortSettings s = card(c.kind);
      s.baud = 4800;
      CardSetup r = h.add(n, s);
      if (r.active) ++active;
      if (!r.active) {
        EXPECT_FALSE(r.driver) << c.what;
      }
    }
    EXPECT_EQ(h.shown, c.shown) << c.what;
    EXPECT_EQ(active, c.active) << c.what;
  }
}

}  // namespace
}  // namespace kvx
