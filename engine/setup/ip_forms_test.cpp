/*
 * Runs the setup forms against real INI files in a temporary directory, with a fake adapter in
 * place of the network interface. Most tests fill a form's fields, call next() or apply(), and
 * then compare the files, or a second form loaded from them, with what was entered. Others cover
 * the address helpers, the control states, refusals and the hardware address of a callsign.
 */
#include "engine/setup/ip_forms.h"

#include <gtest/gtest.h>

#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx::setup {
namespace {

// Records the last values passed to set() and counts the calls, so a test can also show that the
// adapter was left alone. The empty string it returns means success.
struct FakeAdapter : AdapterEntry {
  bool present = true;
  std::array<uint8_t, 6> hw{};
  uint32_t len = 0;
  int sets = 0;
  bool installed() override { return present; }
  std::string set(const std::array<uint8_t, 6>& h, uint32_t l) override {
    hw = h, len = l, ++sets;
    return {};
  }
};

// One station's directory and adapter. Each test or loop case that makes its own starts without
// settings files, so the forms show their defaults until something is written.
struct Station {
  test::TempDir dir;
  FakeAdapter adapter;
  DialupFiles files() const { return {dir.path(), dir.file("KVXPE.INI")}; }
  // Two running ports, the first active and the second idle.
  RunningPorts two() const { return {2, {true, false}}; }
  std::string get(const char* file, const char* s, const char* k) const {
    return profile::getString(s, k, "<none>", 40, dir.file(file));
  }
};

TEST(Octets, AddressesAndFields) {
  EXPECT_EQ(octetsOf(748322946), (Octets{"44", "154", "128", "130"}));
  EXPECT_EQ(octetsOf(0), Octets{});
  EXPECT_EQ(addressOf({"44", "154", "128", "130"}), 748322946u);
  // 300 is 256 + 44, so its low 8 bits give 44 and the address matches the line above.
  EXPECT_EQ(addressOf({"300", "154", "128", "130"}), 748322946u);  // low 8 bits
  EXPECT_EQ(addressOf({"", "", "", ""}), 0u);
  EXPECT_FALSE(addressOf({"44", "x", "1", "1"}));
  EXPECT_EQ(wizardChoice({false, true, true, false}), 2);
  // Empty braces set all four flags to false.
  EXPECT_EQ(wizardChoice({}), kNothingChosen);
}

TEST(Wizard, PagesStoreAsTheOperatorGoesOn) {
  Station s;
  // Only the first port gets a settings file, so the second line below shows the text for a port
  // with nothing configured.
  s.dir.write("port0.ini", "[TNC]\nTYPE=KPC3\nFREQUENCY=144.800\n[COMMUNICATION]\nPORT=COM1:\n");
  WizardAddressPage a(s.files());
  a.load();
  EXPECT_EQ(a.myCall, "QQ0KVX-8");
  EXPECT_EQ(a.serverCall, "QQ1SRV-8");
  EXPECT_EQ(a.myIp, Octets{});
  a.myIp = {"44", "154", "128", "130"};
  a.serverIp = {"44", "154", "128", "1"};
  ASSERT_TRUE(a.next().ok);
  EXPECT_EQ(s.get("KVXDIALUP.INI", "DIALUP", "MYIP"), "748322946");
  // A fresh page has to get the address from the file, which proves the decimal number splits back
  // into the same four parts.
  WizardAddressPage again(s.files());
  again.load();
  EXPECT_EQ(again.myIp, (Octets{"44", "154", "128", "130"}));

  WizardPortPage p(s.files(), s.two());
  p.load();
  ASSERT_EQ(p.ports.size(), 2u);
  EXPECT_EQ(p.ports[0], "Port1 with KPC3 On COM1: 144.800;");
  EXPECT_EQ(p.ports[1], "Port2 0>NOTHING IDLE;");
  // No PORT key is stored yet, so the default 0 selects the first port.
  EXPECT_EQ(p.selected, 0);
  p.selected = 1;
  ASSERT_TRUE(p.next().ok);
  EXPECT_EQ(s.get("KVXDIALUP.INI", "DIALUP", "PORT"), "1");
  EXPECT_EQ(s.get("KVXDIALUP.INI", "TNC", "TYPE"), "KVXDIALUP");
  ASSERT_TRUE(wizardFinish(s.files()).ok);
  // Comparing the whole file also fixes the order of the keys and shows that the earlier pages
  // added nothing to the main settings.
  EXPECT_EQ(s.dir.read("KVXPE.INI"), "[MAIN]\nTCPIP=0\nDIALUP=1\n");
}

TEST(Wizard, BadCallsAndAddressesAreRefused) {
  // In turn: an empty call, one over six characters, an SSID above 15, and a space in the server's
  // call.
  const std::pair<const char*, const char*> calls[] = {
      {"", "QQ1SRV"}, {"TOOLONGCALL", "QQ1SRV"}, {"QQ0KVX-16", "QQ1SRV"}, {"QQ0KVX", "QQ 1"}};
  for (auto [my, server] : calls) {
    Station s;
    WizardAddressPage a(s.files());
    a.load();
    a.myCall = my, a.serverCall = server;
    EXPECT_FALSE(a.next().ok) << my << "/" << server;
    // The refusal comes before the first write, so the file is not even created.
    EXPECT_FALSE(s.dir.exists("KVXDIALUP.INI"));
  }
  Station s;
  WizardAddressPage a(s.files());
  a.load();
  a.serverIp[2] = "1.5";
  Outcome o = a.next();
  EXPECT_FALSE(o.ok);
  // Part index 2 of the server address is control 123 in kServerIpIds, which starts at 121.
  EXPECT_EQ(o.control, 123);
}

// With both flags set Dialup wins. The list size of 3 is the two ports plus the "All Ports Use"
// line, which only Tcpip mode adds.
TEST(TcpipSetup, StoredFlagsChooseTheMode) {
  struct Case {
    const char* main;
    TcpipSetupForm::Mode mode;
    size_t listSize;
  } cases[] = {
      {"[MAIN]\nDIALUP=1\nTCPIP=1\n", TcpipSetupForm::Mode::Dialup, 2},
      {"[MAIN]\nTCPIP=1\n", TcpipSetupForm::Mode::Tcpip, 3},
      {"", TcpipSetupForm::Mode::None, 2},
  };
  for (const Case& c : cases) {
    Station s;
    s.dir.write("KVXPE.INI", c.main);
    TcpipSetupForm f(s.files(), s.two(), &s.adapter);
    f.load();
    EXPECT_EQ(f.mode, c.mode) << c.main;
    EXPECT_EQ(f.ports.size(), c.listSize) << c.main;
  }
}

TEST(TcpipSetup, ControlStatesFollowTheMode) {
  Station s;
  TcpipSetupForm f(s.files(), s.two(), &s.adapter);
  f.load();
  EXPECT_FALSE(f.enabled(TcpipSetupForm::kPort));
  EXPECT_FALSE(f.enabled(TcpipSetupForm::kPassAll));
  f.choose(TcpipSetupForm::Mode::Dialup);
  // 110 is the third part of the own address; 112, tested further down, is the first part of the
  // server's.
  EXPECT_TRUE(f.enabled(110));
  EXPECT_TRUE(f.enabled(TcpipSetupForm::kServerCall));
  EXPECT_FALSE(f.enabled(TcpipSetupForm::kPacLen));
  f.choose(TcpipSetupForm::Mode::Tcpip);
  EXPECT_EQ(f.ports.back(), "All Ports Use");
  EXPECT_TRUE(f.enabled(TcpipSetupForm::kMyCall));
  EXPECT_TRUE(f.enabled(TcpipSetupForm::kRoutes));
  EXPECT_FALSE(f.enabled(TcpipSetupForm::kServerCall));
  EXPECT_FALSE(f.enabled(112));
  f.choose(TcpipSetupForm::Mode::Tcpip);
  EXPECT_EQ(f.ports.size(), 3u);  // appended once
  f.choose(TcpipSetupForm::Mode::None);
  EXPECT_EQ(f.ports.size(), 2u);
}

TEST(TcpipSetup, TcpipModeWritesWhatTheAdapterReads) {
  struct Case {
    int selected;  // list index; 2 is "All Ports Use" with two ports
    const char* stored;
    // The zero-based port behind the hardware address. It differs from the stored number, which is
    // one higher for a single port and 0 for all ports.
    int mappedPort;
  } cases[] = {{2, "0", 0}, {0, "1", 0}, {1, "2", 1}};
  for (const Case& c : cases) {
    Station s;
    TcpipSetupForm f(s.files(), s.two(), &s.adapter);
    f.load();
    // The mode is chosen before the fields are set, because choose() loads stored values over
    // myCall, pacLen and selected.
    f.choose(TcpipSetupForm::Mode::Tcpip);
    f.myCall = "QQ0KVX-8";
    f.pacLen = "576";
    f.selected = c.selected;
    auto r = f.apply();
    ASSERT_TRUE(r.outcome.ok) << r.outcome.message;
    EXPECT_TRUE(r.restartNotice);
    EXPECT_EQ(r.adapterMessage, "");
    EXPECT_EQ(s.get("KVXTCPIP.INI", "ETHER", "PORT"), c.stored);
    EXPECT_EQ(s.dir.read("KVXPE.INI"), "[MAIN]\nDIALUP=0\nTCPIP=1\n");
    EXPECT_EQ(s.adapter.hw, adapterHardwareAddress("QQ0KVX-8", c.mappedPort));
    // The text "576" reached the adapter by way of the file, since apply() reads the length back
    // after storing it.
    EXPECT_EQ(s.adapter.len, 576u);
    TcpipSetupForm g(s.files(), s.two(), &s.adapter);
    g.load();
    EXPECT_EQ(g.selected, c.selected);
  }
}

TEST(TcpipSetup, HardwareAddressOfACallsign) {
  // "QQ0KVX-8": the first two characters shifted, then the positions of
  // 0, K, V, X times four, SSID bit 3 in bit 1 of the last byte, the port's
  // bits in bit 0.
  EXPECT_EQ(adapterHardwareAddress("QQ0KVX-8", 0),
            (std::array<uint8_t, 6>{'Q' << 1, 'Q' << 1, 4, 21 * 4, 32 * 4, 34 * 4 + 2}));
  // Port 5 is binary 101, which sets bit 0 in the third and fifth bytes and leaves the fourth as
  // it was.
  EXPECT_EQ(adapterHardwareAddress("QQ0KVX-8", 5),
            (std::array<uint8_t, 6>{'Q' << 1, 'Q' << 1, 5, 21 * 4, 32 * 4 + 1, 34 * 4 + 2}));
  // The call QST maps to the Ethernet broadcast address.
  EXPECT_EQ(adapterHardwareAddress("QST", 0),
            (std::array<uint8_t, 6>{255, 255, 255, 255, 255, 255}));
}

TEST(TcpipSetup, OtherModesAndAMissingAdapter) {
  Station s;
  TcpipSetupForm f(s.files(), s.two(), &s.adapter);
  f.load();
  // With no mode stored, apply() writes both flags as 0, creates no adapter file and asks for no
  // restart.
  auto r = f.apply();
  EXPECT_TRUE(r.outcome.ok);
  EXPECT_FALSE(r.restartNotice);
  EXPECT_EQ(s.dir.read("KVXPE.INI"), "[MAIN]\nDIALUP=0\nTCPIP=0\n");
  EXPECT_FALSE(s.dir.exists("KVXTCPIP.INI"));

  f.choose(TcpipSetupForm::Mode::Dialup);
  EXPECT_EQ(f.myIp, Octets{});
  f.selected = 1;
  r = f.apply();
  ASSERT_TRUE(r.outcome.ok);
  EXPECT_TRUE(r.restartNotice);
  // Blank address fields pass the check and are stored as 0.
  EXPECT_EQ(s.get("KVXDIALUP.INI", "DIALUP", "MYIP"), "0");
  EXPECT_EQ(s.get("KVXDIALUP.INI", "DIALUP", "PORT"), "1");
  EXPECT_EQ(s.get("KVXPE.INI", "MAIN", "DIALUP"), "1");

  s.adapter.present = false;
  f.choose(TcpipSetupForm::Mode::Tcpip);
  r = f.apply();
  // A missing adapter does not undo the save: the outcome is a success, the settings are in the
  // file, and set() was not called.
  ASSERT_TRUE(r.outcome.ok);
  EXPECT_EQ(r.adapterMessage, "You Have to Install first QQ0KVX TCPIP Adapter!");
  EXPECT_EQ(s.adapter.sets, 0);
  EXPECT_EQ(s.get("KVXTCPIP.INI", "TNC", "TYPE"), "KVXTCPIP");

  // The form is still in Tcpip mode, so the packet length is checked, and the refusal names its
  // control.
  f.pacLen = "big";
  r = f.apply();
  EXPECT_FALSE(r.outcome.ok);
  EXPECT_EQ(r.outcome.control, TcpipSetupForm::kPacLen);
}

}  // namespace
}  // namespace kvx::setup
